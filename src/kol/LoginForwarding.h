#pragma once
// Forwarding the browser's login form to the game server, over plain HTTP
// or over HTTPS, each on a connection of its own; redirects are not
// followed and the browser's cookie is not sent.

#include <string>

#include "base/UtilTypes.h"

namespace KoL {

struct LoginTarget {
    RefType ref;  // not used by the forwarding
    std::string userAgent;
    Uri baseUri;
};

struct LoginResult {
    std::string body;
    Uri uri;                 // the absolute URI of the request
    NameValuePairs headers;  // only "Location" and "Set-Cookie", in reply order
};

LoginResult postLogin(const Uri& uri, const FormParameters& form, const LoginTarget& target);
// Over TLS: only "Set-Cookie" fields come back. Prints the reply (cookies
// masked) in two "response: " lines.
LoginResult postHttpsLogin(const Uri& uri, const FormParameters& form, const LoginTarget& target);

}  // namespace KoL
