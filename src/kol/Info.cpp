/*
 * Looks up player data in pages fetched with rawGetPage, so a fetch that ends on another path
 * throws instead of returning text.
 */
#include "kol/Info.h"

#include "kol/Api.h"
#include "kol/Http.h"
#include "base/Regex.h"
#include "http/RequestBuilding.h"
#include "base/Util.h"

namespace KoL {

std::optional<std::int64_t> getPlayerId(const std::string& name, const RefType& ref) {
    ApiInfo info = getApiInfo(ref);
    std::string query = formEncode({{"pwd", info.apiPwd()}, {"graf", "/whois " + name}});
    std::string reply = rawGetPage("/submitnewchat.php?" + query, ref);
    auto matches = matchGroups(R"re(<a target=mainpane href="showplayer.php\?who=([0-9]+)">)re", reply);
    // Zero or several matches give no id; otherwise at(0) holds the digits captured after "who=".
    if (matches.size() != 1) return std::nullopt;
    return read_e<std::int64_t>(matches.front().at(0));
}

std::string getCharpane(const RefType& ref) { return rawGetPage("/charpane.php", ref); }

}  // namespace KoL
