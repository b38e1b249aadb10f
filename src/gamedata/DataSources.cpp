/*
 * Builds the addresses of the data files from configurable hosts and fixed paths. fromEnvironment
 * settles the hosts once, and the URL helpers then copy the chosen source into a DataUrl, so that
 * a failed download can still name its setting.
 */
#include "gamedata/DataSources.h"

#include "base/Util.h"

namespace wendgate {
namespace {

DataSource configured(const DataSourceSetting& setting) {
    std::string name(setting.setting);
    auto value = KoL::getEnvVar(name);
    // A variable that is set but empty replaces the default too, which is how a host is switched
    // off.
    std::string url = value ? *value : std::string(setting.defaultUrl);
    // The fixed paths begin with a slash, so "host//" is cut to "host" to avoid a doubled one.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return DataSource{std::move(name), std::move(url)};
}

}  // namespace

DataSources DataSources::fromEnvironment() {
    const auto& s = dataSourceSettings;
    // Matched by position: reordering the settings array or the members alone would swap hosts.
    return DataSources{configured(s[0]), configured(s[1]), configured(s[2]), configured(s[3]), configured(s[4])};
}

bool isDataSourceValue(std::string_view value) { return value.empty() || KoL::isWebUrl(value); }

DataUrl sourceUrl(const DataSource& source, std::string_view path, std::string_view fileName) {
    return DataUrl{source, std::string(path), std::string(fileName)};
}

DataUrl mirrorUrl(const DataSources& sources, std::string_view fileName) {
    return sourceUrl(sources.updateHost, "/wendgate/files/data-mirror/" + std::string(fileName), fileName);
}

DataUrl mafiaDataUrl(const DataSources& sources, std::string_view fileName) {
    return sourceUrl(sources.mafiaRepository, "/svnroot/kolmafia/src/data/" + std::string(fileName), fileName);
}

DataUrl userScriptUrl(const DataSources& sources, std::string_view fileName) {
    return sourceUrl(sources.userScriptSite, "/scripts/source/" + std::string(fileName), fileName);
}

}  // namespace wendgate
