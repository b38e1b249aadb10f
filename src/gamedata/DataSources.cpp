#include "gamedata/DataSources.h"

#include "base/Util.h"

namespace wendgate {
namespace {

DataSource configured(std::string setting, std::string fallback) {
    auto value = KoL::getEnvVar(setting);
    std::string url = value ? *value : std::move(fallback);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return DataSource{std::move(setting), std::move(url)};
}

}  // namespace

DataSources DataSources::fromEnvironment() {
    // The update host and the user-script site have no public home known
    // to be serving; the others are their sources' own.
    return DataSources{
        configured("WENDGATE_UPDATE_HOST", ""),
        configured("WENDGATE_KOLMAFIA_REPOSITORY", "https://kolmafia.svn.sourceforge.net"),
        configured("WENDGATE_KOLMAFIA_MAIN_SOURCE",
                   "https://kolmafia.svn.sourceforge.net/svnroot/kolmafia/src/net/sourceforge/kolmafia/KoLmafia.java"),
        configured("WENDGATE_USER_SCRIPT_SITE", ""),
        configured("WENDGATE_FAXBOT_SITE", "https://www.hogsofdestiny.com"),
    };
}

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
