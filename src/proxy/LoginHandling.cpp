#include "proxy/LoginHandling.h"

#include <memory>
#include <optional>
#include <string>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/Notation.h"
#include "base/TextLog.h"
#include "base/Threads.h"
#include "base/Util.h"
#include "kol/Api.h"
#include "base/SecretMask.h"
#include "kol/LoginForwarding.h"
#include "gamedata/PageMessages.h"
#include "proxy/PageParameters.h"
#include "proxy/PageProcessing.h"
#include "proxy/PrinterStep.h"
#include "proxy/Response.h"
#include "proxy/ServerSettings.h"
#include "state/LogCompression.h"

namespace wendgate {
namespace {

KoL::LoginResult forwardLogin(const KoL::Uri& uri, const KoL::FormParameters& form, const KoL::RefType& reloaded) {
    const KoL::ConnectionType& connection = KoL::connectionOf(reloaded);
    KoL::LoginTarget target{reloaded, connection.upstreamUserAgent, connection.baseUri};
    auto password = firstParameter(form, "password");
    if (password && password->empty()) {
        KoL::printLine("Logging in...");
        return KoL::postLogin(uri, form, target);
    }
    KoL::printLine("Logging in over https...");
    return KoL::postHttpsLogin(uri, form, target);
}

// The session cookie: the first "Set-Cookie" whose cookie is named
// PHPSESSID (the game may set others before it), up to its first ";" (the
// attributes after it are no part of a Cookie header).
std::optional<std::string> newCookieOf(const KoL::NameValuePairs& headers) {
    for (const auto& [name, value] : headers) {
        if (name != "Set-Cookie") continue;
        std::string pair = value.substr(0, value.find(';'));
        if (pair.starts_with("PHPSESSID=")) return pair;
    }
    return std::nullopt;
}

bool setsCookies(const KoL::NameValuePairs& headers) {
    for (const auto& field : headers)
        if (field.first == "Set-Cookie") return true;
    return false;
}

KoL::HttpHeaders asHttpHeaders(const KoL::NameValuePairs& pairs) {
    KoL::HttpHeaders headers;
    for (const auto& [name, value] : pairs) headers.push_back({name, value});
    return headers;
}

// The incoming context, with the reloaded context's connection and session
// and the new cookie.
KoL::RefType loginContextFor(const KoL::RefType& incoming, const KoL::RefType& reloaded, const std::string& cookie) {
    KoL::RefType login = incoming;
    login.otherStuff = reloaded.otherStuff;
    KoL::ConnectionType connection = KoL::connectionOf(reloaded);
    connection.requestCookie = cookie;
    login.otherStuff.connectionData = std::move(connection);
    return login;
}

// The status cached so far is the old cookie's: the new character's must be
// read, and its state never keyed under another one.
void renewStatusCell(const KoL::RefType& ref) {
    KoL::sessionDataOf(ref).apiStatusCache->write(KoL::emptyApiStatusCell());
}

void startLogCompression(const KoL::RefType& ref, const std::string& characterName, std::int64_t ascension) {
    WhileLogClosed whileClosed = KoL::sessionDataOf(ref).whileLogDatabaseClosed;
    // Without the table of open logs, every log counts as open: a log the
    // process still writes must not be compressed away.
    if (!whileClosed) whileClosed = [](const std::string&, const std::function<void()>&) { return false; };
    KoL::forkThread([characterName, ascension, whileClosed] {
        try {
            compressOldLogs(characterName, ascension, whileClosed);
        } catch (...) {
            KoL::printLine("Log compression failed: " + KoL::failureText(std::current_exception()));
        }
    });
}

std::string shownSessionId(const std::optional<std::string>& cookie) {
    if (!KoL::getSessid(cookie)) return "Nothing";
    // The session id stands for the cookie's value: it is masked like it.
    return "Just " + quoteText(KoL::secretMask);
}

KoL::HttpResponse completeLogin(const KoL::RefType& incoming, const KoL::RefType& reloaded,
                                const KoL::LoginResult& reply, const std::string& cookie) {
    KoL::RefType login = loginContextFor(incoming, reloaded, cookie);
    renewStatusCell(login);
    KoL::RefType loaded = loadstate(login);
    KoL::printLine("login.php getting state");
    KoL::ApiInfo info = KoL::getApiInfo(loaded);
    const std::string& name = info.apiCharName();
    std::int64_t ascension = info.apiAscension();
    KoL::printLine("New login: (" + shownSessionId(cookie) + "," + KoL::connectionOf(loaded).baseUri.toString() +
                   "," + quoteText(name) + "," + std::to_string(ascension) + ")");
    KoL::printLine("Logging in as " + name + " (ascension " + std::to_string(ascension) + ")");
    std::optional<std::string> settings = loadSettingsFromServer(loaded);
    KoL::printLine("loaded settings: " + settings.value_or("nothing"));
    startLogCompression(loaded, name, ascension);
    KoL::printLine("login.php redirect");
    KoL::printLine("  hdrs: " + show(KoL::withCookiesMasked(reply.headers)));
    KoL::printLine("  pt: " + reply.body);

    // One Location only: browsers refuse an answer with two that differ.
    KoL::HttpHeaders headers;
    for (const auto& [field, value] : reply.headers)
        if (field == "Set-Cookie") headers.push_back({field, value});
    headers.push_back({"Location", "game.php"});
    return makeRedirectResponse(reply.body, std::move(headers));
}

}  // namespace

KoL::HttpResponse handleLogin(const KoL::RefType& incoming, const KoL::Uri& uri, const KoL::RefType& reloaded,
                              const KoL::FormParameters& form) {
    KoL::LoginResult reply = forwardLogin(uri, form, reloaded);
    KoL::printLine("Login fetch " + quoteText(uri.path) + ", gave " + quoteText(reply.uri.path));
    debugLog(reloaded, [] { return "wendgate:login.php (handling request, logging in)"; });

    std::optional<std::string> cookie = newCookieOf(reply.headers);
    KoL::printLine("new_cookie: " + (cookie ? "Just " + quoteText(KoL::maskedCookie(*cookie)) : std::string("Nothing")));
    if (!cookie) {
        KoL::printLine("Error: No PHPSESSID cookie from logging in!");
        KoL::printLine("  headers: " + show(KoL::withCookiesMasked(reply.headers)));
        KoL::printLine("  url: " + reply.uri.toString());
        // Without cookies the game's page says why (a wrong password); with
        // cookies but no session among them the page alone would not.
        std::string page = reply.body;
        if (setsCookies(reply.headers))
            page = addErrorToPage("Login failed: the game's reply set no PHPSESSID session cookie.", page);
        return handlereq(reloaded, uri, reply.uri, asHttpHeaders(reply.headers), form, page);
    }
    try {
        return completeLogin(incoming, reloaded, reply, *cookie);
    } catch (...) {
        KoL::printLine(
            "Error: Failed to read state. This can happen if you try to log in for the first time in a day while in "
            "combat, in a choice adventure or in valhalla.");
        KoL::printLine("Login error: " + KoL::failureText(std::current_exception()));
        return makeRedirectResponse(reply.body, asHttpHeaders(reply.headers));
    }
}

}  // namespace wendgate
