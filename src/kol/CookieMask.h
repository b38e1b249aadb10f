#pragma once
// Console lines never show a session cookie: its value is replaced by one
// fixed mask. Answers to the browser and requests carry cookies unchanged.

#include <string>
#include <string_view>

#include "base/UtilTypes.h"

namespace KoL {

inline constexpr std::string_view cookieMask = "***";

// A cookie text ("name=value", possibly followed by "; attributes") with the
// value of its first pair masked: "PHPSESSID=***; path=/".
std::string maskedCookie(std::string_view cookie);
// Header fields with the cookie value of every "Set-Cookie" field masked.
NameValuePairs withCookiesMasked(const NameValuePairs& headers);

}  // namespace KoL
