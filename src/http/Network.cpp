/*
 * Opens outgoing connections and carries single requests over them. A connection is built in a
 * fixed order: find the address, connect, ask a proxy for its tunnel if the route has one, then do
 * the TLS handshake; one absolute deadline is passed along those steps. On top of that, doHTTPreq
 * and doHTTPSreq choose the transport, and singleReply turns its result into a reply or a raised
 * error. Failures before the request is written are raised, while an unreadable response arrives
 * as a ConnectionFailure value.
 */
#include "http/Network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Notation.h"
#include "base/Console.h"
#include "base/Exceptions.h"
#include "http/BoundedConn.h"
#include "http/ProxyTunnel.h"
#include "http/ResponseReader.h"
#include "http/SslConn.h"
#include "http/StreamError.h"
#include "http/TlsStream.h"
#include "base/Util.h"

namespace KoL {
namespace {

constexpr int defaultHttpPort = 80;
constexpr int defaultTlsPort = 443;

// Closes the socket unless it was handed on.
struct SocketGuard {
    int socket;
    ~SocketGuard() {
        if (socket >= 0) ::close(socket);
    }
    // Leaves -1 behind, so the destructor has nothing to close and the caller alone owns the
    // socket.
    int release() { return std::exchange(socket, -1); }
};

// The first IPv4 address of the host; a dotted quad is taken as it is,
// without a lookup.
in_addr findAddress(const std::string& host, const std::string& who) {
    in_addr address{};
    // inet_pton returns 1 only for a valid dotted quad; any other text goes on to the lookup.
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status == EAI_NODATA || (status == 0 && !found))
        throw UserError(who + ": no addresses in host entry for " + wendgate::quoteText(host));
    if (status != 0) throw UserError(who + ": host lookup failure for " + wendgate::quoteText(host));
    // The address is copied out before the list is freed. Only the first entry is used; the others
    // are not tried if connecting to it fails.
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

// Waits for the connection within the deadline: the socket does not block
// while it connects, and blocks again afterwards.
void connectTo(int socket, in_addr address, int port, const std::optional<Deadline>& deadline) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    target.sin_addr = address;
    // The original flags are kept so that exactly these can be restored once connected. On a
    // failure they are not restored; connectRoute's guard closes the socket then.
    int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) throw StreamError::fromErrno("fcntl", errno);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking socket. After EINTR the connection
        // also goes on being made in the background, so both cases wait rather than call connect
        // again.
        if (errno != EINPROGRESS && errno != EINTR) throw StreamError::fromErrno("connect", errno);
        awaitSocket(socket, POLLOUT, deadline, "connect: no answer within the time limit");
        // A socket turns writable when connecting has ended, whether it succeeded or not. SO_ERROR
        // tells which: 0 means connected, any other value is the errno of the failed attempt.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) throw StreamError::fromErrno("connect", error);
    }
    if (::fcntl(socket, F_SETFL, flags) != 0) throw StreamError::fromErrno("fcntl", errno);
}

// A socket connected along the route up to the server (the tunnel made),
// within the deadline; the caller owns it.
int connectRoute(const UpstreamRoute& route, const std::string& who, const std::optional<Deadline>& deadline) {
    // The guard closes the socket if the lookup, the connecting or the tunnel throws.
    SocketGuard socket{newTcpSocket()};
    connectTo(socket.socket, findAddress(route.firstHop.host, who), route.firstHop.port, deadline);
    // Must finish before anything else is written: until the proxy has agreed, bytes on this
    // socket are still read by the proxy and not passed to the server.
    if (route.tunnel) openTunnel(socket.socket, *route.tunnel, deadline);
    return socket.release();
}

// Host and port of an authority text such as "example.com:8443", port 443
// when it names none.
Endpoint tlsServerOf(const std::string& text) {
    auto server = endpointOf("x://" + text + "/", defaultTlsPort);
    if (!server) throw UserError("openSslConnection: unreadable authority " + wendgate::quoteText(text));
    return *server;
}

SingleReplyType singleReply(const std::string& who, const Uri& uri, const ResponseResult& result) {
    // A closed connection in doHTTPreq prints "doHTTPreq: Left ErrorClosed" and raises "doHTTPreq
    // [Left ErrorClosed]".
    if (isFailure(result)) {
        std::string text = std::get<0>(result).leftText();
        printLine(who + ": " + text);
        throw UserError(who + " [" + text + "]");
    }
    const HttpResponse& response = std::get<1>(result);
    return SingleReplyType{uri, response.body, headerPairs(response.headers), response.code};
}

}  // namespace

int newTcpSocket() {
    protoent entry{};
    protoent* found = nullptr;
    char buffer[1024];
    // An unknown protocol can be reported by a return of 0 with found left null, so both are
    // tested.
    if (getprotobyname_r("tcp", &entry, buffer, sizeof buffer, &found) != 0 || !found)
        throw UserError("newTcpSocket: protocol lookup failure for \"tcp\"");
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, found->p_proto);
    if (socket < 0) throw StreamError::fromErrno("socket", errno);
    int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        // Saved first, because close may overwrite errno.
        int error = errno;
        ::close(socket);
        throw StreamError::fromErrno("setsockopt", error);
    }
    return socket;
}

std::shared_ptr<SocketStream> openTCPConnection(const std::string& url, std::chrono::milliseconds connectLimit) {
    auto uri = Uri::parseAbsolute(url);
    if (!uri || !uri->authority) throw UserError("openTCPConnection: not an absolute URL " + wendgate::quoteText(url));
    int port = defaultHttpPort;
    // A port text of at most one character counts as naming no port and leaves 80; a longer one
    // must read as a number.
    if (uri->authority->port.size() > 1) {
        auto named = uri->portNumber();
        if (!named) throw UserError("openTCPConnection: unreadable port in " + wendgate::quoteText(url));
        port = *named;
    }
    // The route has neither a tunnel nor a TLS host, so the stream is plain and goes directly to
    // the URL's own host, whatever the scheme.
    UpstreamRoute route{Endpoint{uri->authority->host, port}, std::nullopt, std::nullopt};
    return std::make_shared<SocketStream>(connectRoute(route, "openTCPConnection", deadlineAfter(connectLimit)));
}

std::shared_ptr<UpstreamStream> openUpstream(const std::string& serverUrl, std::chrono::milliseconds connectLimit) {
    UpstreamRoute route = routeForServer(serverUrl);
    // One point in time for all the steps, not a fresh limit for each: with a limit of 30 s, a
    // connection and tunnel that take 20 s leave 10 s for the handshake.
    Deadline deadline = deadlineAfter(connectLimit);
    int socket = connectRoute(route, "openTCPConnection", deadline);
    if (!route.tlsHost) return std::make_shared<SocketStream>(socket);
    return std::make_shared<TlsStream>(TlsSession::connect(socket, *route.tlsHost, deadline));
}

ResponseResult openSslConnection(const HttpRequest& request, std::optional<std::int64_t> replyLimit,
                                 const ExchangeLimits& limits) {
    auto hostField = findHeader(request.headers, "Host");
    // The Host field takes precedence over the URI, both for where to connect and for the host
    // name given to the TLS handshake.
    Endpoint server = tlsServerOf(hostField ? *hostField : request.uri.hostAndPort());
    Deadline connectDeadline = deadlineAfter(limits.connect);
    int socket = connectRoute(tlsRouteTo(server, "openSslConnection"), "openSslConnection", connectDeadline);
    auto session = TlsSession::connect(socket, server.host, connectDeadline);

    // Starts only after the handshake, so slow connecting does not use up the reply's time.
    // Writing and reading share this one deadline.
    Deadline replyDeadline = deadlineAfter(limits.reply);
    session->setWriteDeadline(replyDeadline);
    session->setReadDeadline(replyDeadline);
    SslConnection conn(session);
    conn.connPut(requestHeadText(request));
    conn.connPut(request.body);
    // Flushed before reading, since the server answers only once the request has reached it.
    conn.connFlush();
    // The body went out with the head: an interim reply must not send it again.
    ResponseResult result = readResponseWithin(conn, replyLimit, request);
    // Reached for a response and for a failure value alike, but not when writing has thrown.
    session->closeNotify();
    return result;
}

SingleReplyType doHTTPreq(const SingleRequest& request, std::optional<std::int64_t> replyLimit,
                          const ExchangeLimits& limits) {
    const auto& [uri, record] = request;
    // An https target goes over TLS, through the proxy's tunnel when one is
    // set; only plain targets take the proxy's absolute-URI form.
    bool overTls = asciiLower(uri.scheme) == "https:";
    return singleReply("doHTTPreq", uri,
                       overTls ? openSslConnection(record, replyLimit, limits)
                               : sendHttpMaybeProxy(record, replyLimit, limits));
}

SingleReplyType doHTTPSreq(const SingleRequest& request, const ExchangeLimits& limits) {
    return singleReply("doHTTPSreq", request.first, openSslConnection(request.second, std::nullopt, limits));
}

std::string fetchUrl(const std::string& userAgent, const Uri& uri) {
    // Runs with the default time limits and without a limit on the reply's size; fetchUrlReply
    // takes both.
    return doHTTPreq(mkRequest(userAgent, std::nullopt, uri, std::nullopt)).replyBody;
}

SingleReplyType fetchUrlReply(const std::string& userAgent, const Uri& uri, std::int64_t replyLimit,
                              const ExchangeLimits& limits) {
    return doHTTPreq(mkRequest(userAgent, std::nullopt, uri, std::nullopt), replyLimit, limits);
}

}  // namespace KoL
