#pragma once
// A session's connection manager toward the game server. Every request of
// the session goes through its one request queue and is written to the
// current plain-TCP connection at once, without waiting for the replies
// before it (pipelining); the connection's reader hands each reply to the
// request first in line. A connection carries at most 80 requests, is
// reused while its last activity is at most 60 seconds old, and is replaced
// after a failed request, a "Connection: close" reply or a body that ran to
// the end of the stream; the requests still waiting on it are written again,
// in order, on the new one. Each queued item receives exactly one reply or
// failure.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "base/ExclusiveCell.h"
#include "http/HttpTypes.h"
#include "http/Network.h"
#include "http/SocketStream.h"
#include "base/UtilTypes.h"

namespace KoL {

struct HttpReplyRecord {
    Uri replyUri;                 // the item's URI, not a final URI after redirects
    std::string replyBody;        // chunked coding removed
    NameValuePairs replyHeaders;  // in reply order, standard names in their standard spelling
    StatusCode replyCode;
    HttpResponse replyResponse;
};

// What a reply cell receives: the failure caught while writing or reading
// the request, or the reply.
using HttpReplyType = std::variant<std::exception_ptr, HttpReplyRecord>;
using ReplyCell = std::shared_ptr<ExclusiveCell<HttpReplyType>>;

struct RequestItemType {
    Uri itemUri;  // absolute
    HttpRequest itemRequest;
    ReplyCell replyCell;  // created empty; read, never emptied, by the caller
    RefType itemContext;
};

inline constexpr std::int64_t maxRequestsPerConnection = 80;
inline constexpr std::chrono::seconds connectionIdleLimit{60};

// The clock and the connection opener, replaceable so that the request and
// idle limits can be exercised without waiting.
struct ConnectionManagerOptions {
    std::function<UtcTime()> clock = [] { return std::chrono::system_clock::now(); };
    // A connected stream to the host and port of the base URL.
    std::function<std::shared_ptr<SocketStream>(const std::string& baseUrl)> opener = openTCPConnection;
};

// Starts a manager for the base URL (the game server's, or the "proxy://"
// form when an upstream proxy is used) and returns its request queue. The
// manager lives as long as the process.
RequestQueue connectionManager(const std::string& baseUrl);
RequestQueue connectionManager(const std::string& baseUrl, ConnectionManagerOptions options);

// Queues a request and returns its reply cell.
ReplyCell queueRequest(const RequestQueue& queue, const Uri& uri, const HttpRequest& request, const RefType& ref);
// Waits for the reply in the cell (leaving it there); a failure is raised.
HttpReplyRecord awaitReply(const ReplyCell& cell);

}  // namespace KoL
