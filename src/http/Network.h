#pragma once
// The system's outgoing connections and the single requests that do not go
// through a session's connection manager: each opens a connection of its
// own, carries one request and closes it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/ConnectionFailure.h"
#include "http/HttpTypes.h"
#include "http/RequestBuilding.h"
#include "http/SocketStream.h"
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
// other is looked up by name. The stream owns the socket.
std::shared_ptr<SocketStream> openTCPConnection(const std::string& url);

// Carries the request over a fresh TLS connection to port 443 of its host
// (the Host field, else the URI's authority) and returns the response.
// Connecting, the handshake (certificate and host name checks included) and
// writing raise their failures; an unreadable response comes back as a value.
// With a reply limit, a reply of more bytes fails (see BoundedConn).
ResponseResult openSslConnection(const HttpRequest& request, std::optional<std::int64_t> replyLimit = std::nullopt);

// One request on a connection of its own: over TLS for an "https:" URI
// unless WENDGATE_USE_PROXY_SERVER is set, else plainly (through the proxy
// when it is set). A failure value is printed and raised as the user error
// "doHTTPreq [Left ...]". A reply limit as for sendHttpMaybeProxy.
SingleReplyType doHTTPreq(const SingleRequest& request, std::optional<std::int64_t> replyLimit = std::nullopt);
// As doHTTPreq, always over TLS; texts "doHTTPSreq".
SingleReplyType doHTTPSreq(const SingleRequest& request);

// A stand-alone GET of an absolute URI (downloads): the reply body whatever
// the status; no cookie, no redirect followed.
std::string fetchUrl(const std::string& userAgent, const Uri& uri);
// The same GET with the whole reply (status and headers too); a reply of
// more than replyLimit bytes fails, so a download cannot fill memory.
SingleReplyType fetchUrlReply(const std::string& userAgent, const Uri& uri, std::int64_t replyLimit);

}  // namespace KoL
