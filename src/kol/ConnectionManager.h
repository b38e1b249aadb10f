#pragma once
// A session's connection manager toward the game server. Every request of
// the session goes through its one request queue and is written to the
// current connection at once, without waiting for the replies before it
// (pipelining); the connection's reader hands each reply to the request
// first in line. A connection is plain TCP or, for an https server, TLS
// (through the upstream proxy's tunnel when one is used), with the same
// rules: it carries at most 80 requests, is reused while its last activity
// is at most 60 seconds old (and closed as soon as it is idle for longer,
// since it will never be reused), and is replaced after a failed request, a
// "Connection: close" reply or a body that ran to the end of the stream;
// the requests still waiting on it are written again, in order, on the new
// one. When a reused connection is lost before any byte of a reply came,
// that request is written again once on a fresh connection (the server
// closed it while idle). Each queued item receives exactly one reply or
// failure.
//
// The time limits hold for a page (an item's ExchangeBudget, which the
// requests of one page share): its reply must be complete 120 seconds after
// the page began, wherever the request waits meanwhile (for a connection,
// for its write, behind the replies before it), and the page's connection
// attempts share one allowance of 30 seconds. A request out of time fails
// at once; the connection it waited on is retired, so what is queued next
// goes on a fresh one, and it is never written again.
//
// A request is written by the thread that queues it when the current
// connection can take it at once; the manager's own threads only open
// connections and finish writes that would block.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/ExclusiveCell.h"
#include "http/ExchangeBudget.h"
#include "http/ExchangeLimits.h"
#include "http/HttpTypes.h"
#include "http/Network.h"
#include "http/UpstreamStream.h"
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

using ReplyHook = std::function<void(const std::optional<StatusCode>& code)>;
struct ItemDelivery;

struct RequestItemType {
    Uri itemUri;  // absolute
    HttpRequest itemRequest;
    ReplyCell replyCell;  // created empty; the caller takes the reply from it
    RefType itemContext;
    // Run once the reply cell is filled, in the thread that filled it (for
    // a reply, the connection's reader), with the reply's status code
    // (nothing for a failure): it must be short and never wait for a reply
    // of the same session.
    ReplyHook onReply = nullptr;
    // The time limits of the page the request belongs to; none: a page of
    // its own, begun as it is queued.
    std::shared_ptr<ExchangeBudget> budget = nullptr;
    // The manager's own: set as it takes the item, so that the first of its
    // outcomes (a reply, a failure, its deadline) is the one delivered.
    std::shared_ptr<ItemDelivery> delivery = nullptr;
};

inline constexpr std::int64_t maxRequestsPerConnection = 80;
inline constexpr std::chrono::seconds connectionIdleLimit{60};

// The clock, the connection opener and the time limits, replaceable so that
// the limits can be exercised without waiting.
struct ConnectionManagerOptions {
    std::function<UtcTime()> clock = [] { return std::chrono::system_clock::now(); };
    // A connection along the server URL's route, made within the limit.
    std::function<std::shared_ptr<UpstreamStream>(const std::string& serverUrl, std::chrono::milliseconds connectLimit)>
        opener = [](const std::string& url, std::chrono::milliseconds limit) { return openUpstream(url, limit); };
    std::chrono::milliseconds idleLimit = connectionIdleLimit;
    // A page's connection attempts together, and its replies from its start.
    ExchangeLimits limits;
};

// Starts a manager for the server URL (the game server's base URL, or the
// "proxy://" forms when an upstream proxy is used; see routeForServer) and
// returns its request queue. The manager runs until stopConnectionManager.
RequestQueue connectionManager(const std::string& baseUrl);
RequestQueue connectionManager(const std::string& baseUrl, ConnectionManagerOptions options);

// Ends the manager of the queue, for a session that is closed: its
// connection closes once the replies already asked for are read, and its
// threads end. A request queued while it stops or after it fails at once.
void stopConnectionManager(const RequestQueue& queue);

// Queues the item; on the queue of a stopped manager its cell receives the
// failure at once, in this thread.
void queueRequestItem(const RequestQueue& queue, RequestItemType item);
// Queues a request and returns its reply cell.
ReplyCell queueRequest(const RequestQueue& queue, const Uri& uri, const HttpRequest& request, const RefType& ref);
// Waits for the reply in the cell (leaving it there); a failure is raised.
HttpReplyRecord awaitReply(const ReplyCell& cell);

}  // namespace KoL
