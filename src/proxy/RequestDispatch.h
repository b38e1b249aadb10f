#pragma once
// Which requests the page worker answers itself: the six built-in pages and
// the login form, chosen by the exact path of the request (case-sensitive,
// query ignored), and the checks they run behind.

#include <optional>
#include <string_view>

#include "base/UtilTypes.h"

namespace wendgate {

enum class SpecialPage {
    ClearLuaScriptCache,  // "/custom-clear-lua-script-cache"
    LoadSettings,         // "/custom-load-settings"
    Logs,                 // "/custom-logs"
    Settings,             // "/custom-settings"
    StoreSettings,        // "/custom-store-settings"
    AutomationScript,     // "/wendgate-automation-script"
    Login,                // "/login.php" with form-body parameters
};

// The special page of a request path, or nothing for the default pipeline.
std::optional<SpecialPage> specialPageFor(std::string_view path, bool hasFormParameters);
// One of the six built-in pages (the login form is not one).
bool isBuiltInPagePath(std::string_view path);
// Every built-in page but the log page requires the form token.
bool requiresPwd(SpecialPage page);

// True when the first "pwd" among the parameters is the character's form
// token; fails when the status cannot be read.
bool pwdCheck(const KoL::RefType& ref, const KoL::NameValuePairs& allParameters);

// Scripts run when the state is loaded and the character variable "run
// automation scripts" is not exactly "no".
bool scriptsAllowed(const KoL::RefType& ref);

}  // namespace wendgate
