/*
 * Sorts a request by its path into one of the special pages or the default pipeline, and holds the
 * checks on the form token and on whether scripts may run.
 */
#include "proxy/RequestDispatch.h"

#include <array>
#include <utility>

#include "base/Util.h"
#include "kol/Api.h"
#include "proxy/PageParameters.h"
#include "state/StateStore.h"

namespace wendgate {
namespace {

constexpr std::array<std::pair<std::string_view, SpecialPage>, 6> builtInPages{{
    {"/custom-clear-lua-script-cache", SpecialPage::ClearLuaScriptCache},
    {"/custom-load-settings", SpecialPage::LoadSettings},
    {"/custom-logs", SpecialPage::Logs},
    {"/custom-settings", SpecialPage::Settings},
    {"/custom-store-settings", SpecialPage::StoreSettings},
    {"/wendgate-automation-script", SpecialPage::AutomationScript},
}};

}  // namespace

std::optional<SpecialPage> specialPageFor(std::string_view path, bool hasFormParameters) {
    for (const auto& [builtInPath, page] : builtInPages)
        if (path == builtInPath) return page;
    // Without form parameters "/login.php" yields nothing, so merely showing the login page takes
    // the default pipeline.
    if (path == "/login.php" && hasFormParameters) return SpecialPage::Login;
    return std::nullopt;
}

bool isBuiltInPagePath(std::string_view path) {
    // Passing false rules out Login, which leaves the table as the sole source of a match.
    auto page = specialPageFor(path, false);
    return page.has_value();
}

bool requiresPwd(SpecialPage page) { return page != SpecialPage::Logs && page != SpecialPage::Login; }

bool pwdCheck(const KoL::RefType& ref, const KoL::NameValuePairs& allParameters) {
    std::string token = KoL::getApiInfo(ref).apiPwd();
    return firstParameter(allParameters, "pwd") == token;
}

bool scriptsAllowed(const KoL::RefType& ref) {
    if (!KoL::getRefStateLoaded(ref)) return false;
    // An unset variable compares unequal to "no", so scripts run by default; "No" with a capital
    // leaves them on too.
    return getState(ref, "character", "run automation scripts") != std::optional<std::string>("no");
}

}  // namespace wendgate
