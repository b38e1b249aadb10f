/*
 * Prepares cookie text and header lists for printing: the caller's data stays as it is, and the
 * copy handed back has the mask in place of the value.
 */
#include "kol/CookieMask.h"

namespace KoL {

std::string maskedCookie(std::string_view cookie) {
    std::size_t pairEnd = cookie.find(';');
    std::string_view pair = cookie.substr(0, pairEnd);
    std::string_view rest = pairEnd == std::string_view::npos ? std::string_view() : cookie.substr(pairEnd);
    // Text without "=" counts as all value, so "abc; path=/" becomes "***; path=/".
    std::size_t equals = pair.find('=');
    std::string masked = equals == std::string_view::npos ? std::string() : std::string(pair.substr(0, equals + 1));
    masked += cookieMask;
    masked += rest;
    return masked;
}

NameValuePairs withCookiesMasked(const NameValuePairs& headers) {
    NameValuePairs shown = headers;
    for (auto& [name, value] : shown)
        if (name == "Set-Cookie") value = maskedCookie(value);
    return shown;
}

}  // namespace KoL
