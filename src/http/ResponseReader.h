#pragma once
// Reads one HTTP/1.1 response from a connection to the game server (or to
// the upstream proxy): the head, then the body by chunked coding, by
// Content-Length or up to the end of the stream, as the status and the
// request method call for. Unreadable responses come back as ErrorParse
// failure values; failures of the stream itself are raised by the connection
// operations and pass through unchanged.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/ConnFunctions.h"
#include "http/ConnectionFailure.h"
#include "http/HttpTypes.h"

namespace KoL {

struct ResponseHead {
    std::string statusWord;          // the status code as received
    std::optional<StatusCode> code;  // when that is exactly three digits
    std::string reason;
    HttpHeaders headers;
};
using HeadResult = ConnResult<ResponseHead>;

// Raised by readChunkedBody for a chunk size it cannot accept.
class UnreadableMessage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The lines up to and including the first that is exactly carriage return
// and line feed; each keeps its line end.
std::vector<std::string> readHeaderLines(ConnFunctionsBundle& conn);

// The status line and the header fields of a response head.
HeadResult parseResponseHead(const std::vector<std::string>& lines);

// The rest of the response after its head. An interim 1xx reply is skipped
// (the body is written first unless it was already sent); a 417 makes one
// re-send of the whole request while retries are allowed, and is final
// after that.
ResponseResult switchResponse(ConnFunctionsBundle& conn, bool retryAllowed, bool bodyAlreadySent, HeadResult head,
                              const HttpRequest& request);

// A body in chunked transfer coding; the trailer is read and dropped.
std::string readChunkedBody(ConnFunctionsBundle& conn);

// readHeaderLines, parseResponseHead and switchResponse in one.
ResponseResult readResponse(ConnFunctionsBundle& conn, bool retryAllowed, bool bodyAlreadySent,
                            const HttpRequest& request);

}  // namespace KoL
