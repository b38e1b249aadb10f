#pragma once
// Reads one complete request from a browser's connection: the request line,
// the header lines and the body. Every failure, a malformed request among
// them, comes back as a connection failure value. A request is taken only
// whole: a head or body that the stream cuts off is a failure, never a
// shorter request.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "http/BrowserStream.h"
#include "http/ConnectionFailure.h"
#include "http/HttpTypes.h"

namespace KoL {

// Bounds on what a browser may send: a longer head is answered 431, a
// longer body 413 (the failure's answerStatus).
inline constexpr std::size_t maxRequestHeadBytes = 64 * 1024;
inline constexpr std::int64_t maxRequestBodyBytes = 64 * 1024 * 1024;

struct RequestHead {
    RequestMethod method;
    Uri uri;  // the request target as a URI reference
    HttpHeaders headers;
};

// The head lines of a request, each with its line end. A request line whose
// third word is not "HTTP/1.1" puts ("X-HTTP-Version", that word) first
// among the fields.
ConnResult<RequestHead> parseRequestHead(const std::vector<std::string>& lines);

// Skips empty lines before the request line and reads the head up to its
// empty line; the request comes back with an empty body.
RequestResult receiveRequestHead(BrowserStream& stream);
// The body of a request whose head was read, by chunked coding or by
// Content-Length; without either the body is empty. A chunked body gains a
// Content-Length field with its total, ahead of its trailer fields.
std::optional<ConnectionFailure> receiveRequestBody(BrowserStream& stream, HttpRequest& request);

// receiveRequestHead, then receiveRequestBody.
RequestResult receiveHTTP(BrowserStream& stream);

}  // namespace KoL
