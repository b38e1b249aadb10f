/*
 * Implements the built-in pages that work without running a script, and the helpers that the logs
 * and settings pages use to read their parameters. Each page function does its work first and
 * words its plain-text answer from the result. Exceptions are not caught here, so they reach the
 * code that serves the request.
 */
#include "proxy/BuiltInPages.h"

#include "base/Exceptions.h"
#include "base/Regex.h"
#include "proxy/PageParameters.h"
#include "proxy/Response.h"
#include "proxy/ServerSettings.h"
#include "state/StateStore.h"

namespace wendgate {

KoL::HttpResponse plainAnswer(std::string text) { return makeResponse(std::move(text), {}); }

KoL::HttpResponse clearLuaScriptCachePage(const BuiltInPageRequest& request) {
    // States a running script holds stay with it; the dropped ones close
    // once no run holds them.
    KoL::sessionDataOf(request.ref).luaInstanceCache->exchange({});
    return plainAnswer("Cleared Lua script cache.");
}

KoL::HttpResponse loadSettingsPage(const BuiltInPageRequest& request) {
    // An empty result means nothing was loaded; that is reported in the text, still with status
    // 200.
    if (auto loaded = loadSettingsFromServer(request.ref)) return plainAnswer("Settings loaded: " + *loaded + ".");
    return plainAnswer("Error: No wendgate settings stored on server.");
}

KoL::HttpResponse storeSettingsPage(const BuiltInPageRequest& request) {
    std::string stored = storeSettingsOnServer(request.ref);
    return plainAnswer("Stored " + std::to_string(characterCount(stored)) + " bytes.");
}

std::optional<std::string> logNameOf(const KoL::Uri& uri) {
    auto matches = KoL::matchGroups("which=([^.]+)", uri.query);
    // "which=Ann.txt" gives "Ann". "which=a.x&which=b" matches twice, so no name is chosen.
    if (matches.size() != 1) return std::nullopt;
    return matches.front().front();
}

void applySettingsAction(const BuiltInPageRequest& request) {
    const KoL::NameValuePairs& all = request.allParameters;
    auto action = firstParameter(all, "action");
    if (!action) return;
    // Tested before the other fields are looked at, so an unknown action fails even when they are
    // missing.
    if (*action != "set state") throw KoL::InternalError("Custom settings action not recognized: " + *action);
    auto stateset = firstParameter(all, "stateset");
    auto name = firstParameter(all, "name");
    auto value = firstParameter(all, "value");
    if (!stateset || !name || !value) return;
    // Empty and missing differ: "value=" removes the variable, while a request with no value field
    // has already returned unchanged.
    if (value->empty())
        unsetState(request.ref, *stateset, *name);
    else
        setState(request.ref, *stateset, *name, *value);
}

}  // namespace wendgate
