#pragma once
// The system's outgoing connections and the single requests that do not go
// through a session's connection manager: each opens a connection of its
// own, carries one request and closes it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/ConnectionFailure.h"
#include "http/ExchangeLimits.h"
#include "http/HttpTypes.h"
#include "http/RequestBuilding.h"
#include "http/SocketStream.h"
#include "http/UpstreamRoute.h"
#include "http/UpstreamStream.h"
#include "base/UtilTypes.h"

namespace KoL {

// The reply of a single request.
struct SingleReplyType {
    Uri replyUri;                 // the request's URI, unchanged
    std::string replyBody;        // chunked coding removed
    NameValuePairs replyHeaders;  // in the response's order
    StatusCode replyCode;

    bool operator==(const SingleReplyType&) const = default;
};

// A new IPv4 TCP socket with keep-alive set.
int newTcpSocket();

// A buffered stream on a socket connected to the host and port of the URL
// (port 80 when it names none). A dotted-quad host is used as it is; any
// other is looked up by name. The stream owns the socket. Connecting longer
// than the limit fails as TimedOut.
std::shared_ptr<SocketStream> openTCPConnection(const std::string& url,
                                                std::chrono::milliseconds connectLimit = connectTimeLimit);

// A connection along the route of the server URL (routeForServer): a plain
// stream, or a TLS stream once the handshake is done. Connecting, the
// proxy's tunnel and the handshake together must be done within the limit.
std::shared_ptr<UpstreamStream> openUpstream(const std::string& serverUrl,
                                             std::chrono::milliseconds connectLimit = connectTimeLimit);

// Carries the request over a fresh TLS connection to its server (the Host
// field, else the URI's authority; port 443 unless it names one), through
// a tunnel of the upstream proxy when WENDGATE_USE_PROXY_SERVER is set, and
// returns the response. Connecting, the tunnel, the handshake (certificate
// and host name checks included) and writing raise their failures; an
// unreadable response comes back as a value. With a reply limit, a reply of
// more bytes fails (see BoundedConn). The time limits bound connecting, and
// the request's writing with the reply's reading.
ResponseResult openSslConnection(const HttpRequest& request, std::optional<std::int64_t> replyLimit = std::nullopt,
                                 const ExchangeLimits& limits = {});

// One request on a connection of its own: over TLS for an "https:" URI
// (openSslConnection), else plainly (sendHttpMaybeProxy). A failure value is
// printed and raised as the user error "doHTTPreq [Left ...]".
SingleReplyType doHTTPreq(const SingleRequest& request, std::optional<std::int64_t> replyLimit = std::nullopt,
                          const ExchangeLimits& limits = {});
// As doHTTPreq, always over TLS; texts "doHTTPSreq".
SingleReplyType doHTTPSreq(const SingleRequest& request, const ExchangeLimits& limits = {});

// A stand-alone GET of an absolute URI (downloads): the reply body whatever
// the status; no cookie, no redirect followed.
std::string fetchUrl(const std::string& userAgent, const Uri& uri);
// The same GET with the whole reply (status and headers too); a reply of
// more than replyLimit bytes fails, so a download cannot fill memory, and
// the time limits keep a slow host from holding it for ever.
SingleReplyType fetchUrlReply(const std::string& userAgent, const Uri& uri, std::int64_t replyLimit,
                              const ExchangeLimits& limits = {});

}  // namespace KoL
