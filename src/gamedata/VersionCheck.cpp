/*
 * Gives the program's own version and fetches the published one, which is stripped of white space
 * and checked against a pattern before it is passed on.
 */
#include "gamedata/VersionCheck.h"

#include "base/Regex.h"
#include "base/Util.h"
#include "gamedata/Download.h"

namespace wendgate {

std::string getCurrentVersion() { return "v" + std::string(KoL::versionString); }

std::string getLatestVersion() { return getLatestVersion(DataSources::fromEnvironment().updateHost); }

std::string getLatestVersion(const DataSource& updateHost) {
    std::string body;
    try {
        body = downloadText(sourceUrl(updateHost, "/wendgate/latest-version", "latest-version"));
    } catch (const HttpStatusError&) {
        return "?";  // an error page is no version, whatever it says
    }
    std::string version;
    for (char c : body) {
        // Where char is signed, byte 160 (the Latin-1 no-break space) would be negative without
        // this cast and would miss the comparison.
        auto code = static_cast<unsigned char>(c);
        if (!((code >= 9 && code <= 13) || code == 32 || code == 160)) version += c;
    }
    // The size is tested first, so the pattern never runs on a long body.
    bool plausible = version.size() <= 100 && !KoL::matchGroups("^(v[0-9A-Za-z.-]+)$", version).empty();
    return plausible ? version : "?";
}

}  // namespace wendgate
