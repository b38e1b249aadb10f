#pragma once
// No secret reaches a file or the console: the values of password fields, of
// the game's form token "pwd" and of the session cookie are written as one
// fixed mask. Every writer (console lines, text logs, page-load rows, log
// reports) passes its text through here; the game, the browser and the
// scripts get every value unchanged.

#include <string>
#include <string_view>

#include "base/UtilTypes.h"

namespace KoL {

inline constexpr std::string_view secretMask = "***";

// "pwd", or a name holding "password", in any case ("PWD", "newPassword"):
// the name as the game reads it, percent escapes decoded.
bool isSecretFieldName(std::string_view name);

// The pairs with the value of every secret field masked; an empty value
// stays empty (an empty password is no secret, and the login tells it apart).
// A multipart body read as form fields has the values of its secret parts
// masked.
FormParameters withSecretsMasked(const FormParameters& parameters);

// A cookie text ("name=value", possibly followed by "; attributes") with the
// value of its first pair masked: "PHPSESSID=***; path=/".
std::string maskedCookie(std::string_view cookie);
// Header fields with the cookie value of every "Set-Cookie" field masked.
NameValuePairs withCookiesMasked(const NameValuePairs& headers);

// Any text with every secret value in it masked, wherever it stands: a form
// field or query parameter ("pwd=...", "PWD=...", "%70wd=..."), the session
// cookie ("PHPSESSID=..."), a pair of the list notation ("("pwd","...")"), a
// JSON member ("pwd":"..."), an HTML input named pwd (its value attribute
// after the name; a writer that knows the token masks it wherever it
// stands), a part of a multipart form (name="pwd", its head, a blank line
// and the value; also with the line ends and quotes escaped, inside a quoted
// text). Text without such a name, even percent-encoded, comes back
// unchanged, and a masked text masks to itself.
std::string maskSecrets(std::string_view text);
// maskSecrets, and every occurrence of a secret value the writer knows (the
// session's form token, which game pages also carry in their scripts). A
// value shorter than 8 characters is left alone: it could stand for anything.
std::string maskSecrets(std::string_view text, std::string_view knownSecret);

}  // namespace KoL
