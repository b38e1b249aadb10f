/*
 * Looks up header names and request methods in fixed tables and falls back to the text as given
 * when a table has no match. Header names are brought to one spelling once, by standardHeaderName,
 * which ignores case; findHeader and isStandardHeaderName then compare exactly and rely on that
 * step. Methods go from word to kind and back through the same table.
 */
#include "http/HttpTypes.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace KoL {
namespace {

// The general HTTP/1.1 field names (RFC 2616 and common extensions).
constexpr std::array<std::string_view, 52> standardNames = {
    "Cache-Control", "Connection", "Date", "Pragma", "Trailer", "Transfer-Encoding", "Upgrade", "Via",
    "Warning", "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Authorization", "Cookie",
    "Expect", "From", "Host", "If-Match", "If-Modified-Since", "If-None-Match", "If-Range",
    "If-Unmodified-Since", "Max-Forwards", "Proxy-Authorization", "Range", "Referer", "TE", "User-Agent",
    "Accept-Ranges", "Age", "ETag", "Location", "Proxy-Authenticate", "Retry-After", "Server", "Set-Cookie",
    "Vary", "WWW-Authenticate", "Allow", "Content-Encoding", "Content-Language", "Content-Length",
    "Content-Location", "Content-MD5", "Content-Range", "Content-Type", "Expires", "Last-Modified",
    "Keep-Alive", "Origin", "Content-Disposition"};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first, because std::equal reads as many characters from b as a
    // has. The casts keep bytes above 127 from reaching std::tolower as negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}


}  // namespace

std::string standardHeaderName(std::string_view name) {
    for (auto standard : standardNames)
        if (equalsIgnoringCase(standard, name)) return std::string(standard);
    return std::string(name);
}

bool isStandardHeaderName(std::string_view name) {
    return std::find(standardNames.begin(), standardNames.end(), name) != standardNames.end();
}

std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
    // With a repeated name the earliest field wins; the later ones stay reachable only by walking
    // the list.
    for (const auto& header : headers)
        if (header.name == name) return header.value;
    return std::nullopt;
}

RequestMethod RequestMethod::fromWord(std::string_view word) {
    // "GET" gives Get with an empty customWord, while "get" matches nothing and becomes Custom
    // carrying "get".
    for (const auto& [text, kind] : rqMethodTable)
        if (text == word) return RequestMethod{kind, {}};
    return RequestMethod{HttpMethod::Custom, std::string(word)};
}

std::string RequestMethod::word() const {
    // Custom has no row in the table, so it falls through to customWord.
    for (const auto& [text, k] : rqMethodTable)
        if (k == kind) return std::string(text);
    return customWord;
}

}  // namespace KoL
