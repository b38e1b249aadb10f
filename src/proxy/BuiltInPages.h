#pragma once
// The system's own pages on the local port: the settings page, storing and
// reading back the settings kept on the game server, the ascension logs,
// emptying the session's cache of Lua states, and intercept.lua run on
// demand. The request handler serves them only while the request's state is
// loaded.

#include <optional>
#include <string>

#include "base/UtilTypes.h"
#include "http/HttpTypes.h"
#include "proxy/RequestDispatch.h"

namespace wendgate {

struct BuiltInPageRequest {
    KoL::RefType ref;  // the reloaded context
    KoL::Uri uri;
    KoL::OptFormParameters form;
    KoL::NameValuePairs allParameters;  // the query's, then the form's
};

// Status 200 with the standard headers and the text as the body.
KoL::HttpResponse plainAnswer(std::string text);

// Runs the pwd check where the page requires it ("Invalid pwd field" when it
// fails, and nothing else happens), then the page. Not for the login form.
KoL::HttpResponse serveBuiltInPage(SpecialPage page, const BuiltInPageRequest& request);

KoL::HttpResponse clearLuaScriptCachePage(const BuiltInPageRequest& request);
KoL::HttpResponse loadSettingsPage(const BuiltInPageRequest& request);
KoL::HttpResponse storeSettingsPage(const BuiltInPageRequest& request);
KoL::HttpResponse logsPage(const BuiltInPageRequest& request);
KoL::HttpResponse settingsPage(const BuiltInPageRequest& request);
KoL::HttpResponse automationScriptPage(const BuiltInPageRequest& request);

// The log a "/custom-logs" request names: the text after "which=" up to the
// first full stop, when the raw query holds exactly one such match.
std::optional<std::string> logNameOf(const KoL::Uri& uri);

// The settings page's change: with action "set state", sets (or, for an
// empty value, removes) the variable "name" of the kind "stateset"; nothing
// without an action or when one of the three is missing. Any other action
// fails with "Custom settings action not recognized: <action>".
void applySettingsAction(const BuiltInPageRequest& request);

}  // namespace wendgate
