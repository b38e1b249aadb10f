#pragma once
// HTTP/1.1 message records. Texts carry one byte per character. A header
// name found (ignoring case) in the table of standard names is held in its
// standard spelling; any other name keeps its text as received.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Uri.h"

namespace KoL {

// The largest body length a message may declare (by Content-Length or by a
// chunk size); a larger one makes the message unreadable.
inline constexpr std::int64_t maxDeclaredLength = std::int64_t{1} << 30;

struct HttpHeader {
    std::string name;
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};
using HttpHeaders = std::vector<HttpHeader>;

// The standard spelling of a header name, or the name unchanged when it is
// not one of the standard names.
std::string standardHeaderName(std::string_view name);
bool isStandardHeaderName(std::string_view name);

// The first field of that name (names compared exactly; standard names are
// already in their standard spelling).
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name);

enum class HttpMethod { Head, Put, Get, Post, Delete, Options, Trace, Connect, Custom };

// The eight named methods by their words, exactly as written (upper case).
inline constexpr std::array<std::pair<std::string_view, HttpMethod>, 8> rqMethodTable = {{
    {"HEAD", HttpMethod::Head},
    {"PUT", HttpMethod::Put},
    {"GET", HttpMethod::Get},
    {"POST", HttpMethod::Post},
    {"DELETE", HttpMethod::Delete},
    {"OPTIONS", HttpMethod::Options},
    {"TRACE", HttpMethod::Trace},
    {"CONNECT", HttpMethod::Connect},
}};

struct RequestMethod {
    HttpMethod kind = HttpMethod::Get;
    std::string customWord;  // only for HttpMethod::Custom

    // The method for a word: one of the eight for an exact (upper-case)
    // match, otherwise a custom method carrying the word.
    static RequestMethod fromWord(std::string_view word);
    std::string word() const;
    bool operator==(const RequestMethod&) const = default;
};

struct HttpRequest {
    RequestMethod method;
    Uri uri;
    HttpHeaders headers;
    std::string body;
};

using StatusCode = std::array<int, 3>;  // 302 is {3, 0, 2}

struct HttpResponse {
    StatusCode code{2, 0, 0};
    std::string reason;
    HttpHeaders headers;
    std::string body;
};

}  // namespace KoL
