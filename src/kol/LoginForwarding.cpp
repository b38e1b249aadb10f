/*
 * Sends a login form as one single request without a cookie, over plain HTTP or TLS. Both ways end
 * in loginResult, which reduces the reply to its body, its URI and the header fields a login
 * needs.
 */
#include "kol/LoginForwarding.h"

#include "base/Notation.h"
#include "base/Console.h"
#include "base/SecretMask.h"
#include "kol/Http.h"

namespace KoL {
namespace {

LoginResult loginResult(FetchResultType reply) {
    NameValuePairs kept;
    for (auto& field : reply.resultHeaders)
        if (field.first == "Location" || field.first == "Set-Cookie") kept.push_back(std::move(field));
    return LoginResult{std::move(reply.resultBody), std::move(reply.resultUri), std::move(kept)};
}

}  // namespace

LoginResult postLogin(const Uri& uri, const FormParameters& form, const LoginTarget& target) {
    printLine("posting login!");
    return loginResult(httpRequest(uri, form, ConnectionTriple{std::nullopt, target.userAgent, target.baseUri}));
}

LoginResult postHttpsLogin(const Uri& uri, const FormParameters& form, const LoginTarget& target) {
    printLine("posting https login!");
    FetchResultType reply = httpsRequest(uri, form, ConnectionTriple{std::nullopt, target.userAgent, target.baseUri});
    // The reply is printed before loginResult, which moves its contents away. Masking works on a
    // copy, so the result still carries the real cookie.
    printLine("response: " + reply.resultUri.toString() + " | " +
              wendgate::show(withCookiesMasked(reply.resultHeaders)));
    printLine("response: " + reply.resultBody);
    return loginResult(std::move(reply));
}

}  // namespace KoL
