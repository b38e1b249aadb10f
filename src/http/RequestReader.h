#pragma once
// Reads one complete request from a browser's connection: the request line,
// the header lines and the body. Every failure, a malformed request among
// them, comes back as a connection failure value.

#include <string>
#include <vector>

#include "http/BrowserStream.h"
#include "http/ConnectionFailure.h"
#include "http/HttpTypes.h"

namespace KoL {

struct RequestHead {
    RequestMethod method;
    Uri uri;  // the request target as a URI reference
    HttpHeaders headers;
};

// The head lines of a request, each with its line end. A request line whose
// third word is not "HTTP/1.1" puts ("X-HTTP-Version", that word) first
// among the fields.
ConnResult<RequestHead> parseRequestHead(const std::vector<std::string>& lines);

// Skips empty lines before the request line, reads the head up to its empty
// line (or the end of the stream) and the body by chunked coding or by
// Content-Length; without either the body is empty. A chunked body gains a
// Content-Length field with its total, ahead of its trailer fields.
RequestResult receiveHTTP(BrowserStream& stream);

}  // namespace KoL
