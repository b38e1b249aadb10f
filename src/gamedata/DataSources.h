#pragma once
// Where the reference data comes from: the hosts are settings (environment
// variables, read when an update or a version check starts), the paths on
// them are fixed.

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "http/ExchangeLimits.h"

namespace wendgate {

// A host (or, for the main source file, the whole URL) and the setting that
// names it, so that a download from an empty one can say which to set.
struct DataSource {
    std::string setting;
    std::string url;  // no trailing slash; empty: no download from it
    // A download from it whose reply is not complete this long after the
    // request fails, so that a silent or trickling host cannot stall an
    // update for ever.
    std::chrono::milliseconds replyLimit = KoL::replyTimeLimit;
};

struct DataSources {
    DataSource updateHost;       // the mirror and the latest version
    DataSource mafiaRepository;  // "/svnroot/kolmafia/src/data/" + name
    DataSource mafiaMainSource;  // the URL of "KoLmafia.java"
    DataSource userScriptSite;   // "/scripts/source/" + name
    DataSource faxbotSite;       // "/faxbot/faxbot.xml"

    // Each setting's value when set (an empty value disables the host),
    // else its default.
    static DataSources fromEnvironment();
};

// The settings that name the hosts, with their defaults, in the order of
// DataSources' members.
struct DataSourceSetting {
    std::string_view setting;
    std::string_view defaultUrl;  // empty: no download unless set
};
// The update host and the user-script site have no public home known to be
// serving; the others are their sources' own.
inline constexpr std::array<DataSourceSetting, 5> dataSourceSettings = {{
    {"WENDGATE_UPDATE_HOST", ""},
    {"WENDGATE_KOLMAFIA_REPOSITORY", "https://kolmafia.svn.sourceforge.net"},
    {"WENDGATE_KOLMAFIA_MAIN_SOURCE",
     "https://kolmafia.svn.sourceforge.net/svnroot/kolmafia/src/net/sourceforge/kolmafia/KoLmafia.java"},
    {"WENDGATE_USER_SCRIPT_SITE", ""},
    {"WENDGATE_FAXBOT_SITE", "https://www.hogsofdestiny.com"},
}};

// Whether a host setting's value can be used: empty (no download from it)
// or an http or https URL.
bool isDataSourceValue(std::string_view value);

// One file to fetch: a source, the path that follows its URL, and the
// file's name for messages.
struct DataUrl {
    DataSource source;
    std::string path;
    std::string fileName;

    std::string text() const { return source.url + path; }
};

DataUrl mirrorUrl(const DataSources& sources, std::string_view fileName);
DataUrl mafiaDataUrl(const DataSources& sources, std::string_view fileName);
DataUrl userScriptUrl(const DataSources& sources, std::string_view fileName);
// A file at "path" on one of the sites, or (empty path) the source's URL itself.
DataUrl sourceUrl(const DataSource& source, std::string_view path, std::string_view fileName);

}  // namespace wendgate
