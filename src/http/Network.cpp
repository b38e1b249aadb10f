#include "http/Network.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Notation.h"
#include "base/Console.h"
#include "base/Exceptions.h"
#include "http/BoundedConn.h"
#include "http/ResponseReader.h"
#include "http/SslConn.h"
#include "http/StreamError.h"
#include "base/Util.h"

namespace KoL {
namespace {

constexpr int defaultHttpPort = 80;
constexpr int tlsPort = 443;

// Closes the socket unless it was handed on.
struct SocketGuard {
    int socket;
    ~SocketGuard() {
        if (socket >= 0) ::close(socket);
    }
    int release() { return std::exchange(socket, -1); }
};

// The first IPv4 address of the host; a dotted quad is taken as it is when
// allowed, without a lookup.
in_addr findAddress(const std::string& host, const std::string& who, bool dottedQuadAsIs) {
    in_addr address{};
    if (dottedQuadAsIs && inet_pton(AF_INET, host.c_str(), &address) == 1) return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status == EAI_NODATA || (status == 0 && !found))
        throw UserError(who + ": no addresses in host entry for " + wendgate::quoteText(host));
    if (status != 0) throw UserError(who + ": host lookup failure for " + wendgate::quoteText(host));
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

void connectTo(int socket, in_addr address, int port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    target.sin_addr = address;
    while (::connect(socket, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        if (errno != EINTR) throw StreamError::fromErrno("connect", errno);
    }
}

// Host and port of an authority text such as "example.com:8080".
UriAuthority parseAuthority(const std::string& text) {
    auto uri = Uri::parseAbsolute("x://" + text + "/");
    if (!uri || !uri->authority || uri->authority->host.empty() || uri->path != "/" || !uri->query.empty() ||
        !uri->fragment.empty())
        throw UserError("openSslConnection: unreadable authority " + wendgate::quoteText(text));
    return *uri->authority;
}

SingleReplyType singleReply(const std::string& who, const Uri& uri, const ResponseResult& result) {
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
    if (getprotobyname_r("tcp", &entry, buffer, sizeof buffer, &found) != 0 || !found)
        throw UserError("newTcpSocket: protocol lookup failure for \"tcp\"");
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, found->p_proto);
    if (socket < 0) throw StreamError::fromErrno("socket", errno);
    int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        int error = errno;
        ::close(socket);
        throw StreamError::fromErrno("setsockopt", error);
    }
    return socket;
}

std::shared_ptr<SocketStream> openTCPConnection(const std::string& url) {
    auto uri = Uri::parseAbsolute(url);
    if (!uri || !uri->authority) throw UserError("openTCPConnection: not an absolute URL " + wendgate::quoteText(url));
    const std::string& host = uri->authority->host;
    int port = defaultHttpPort;
    if (uri->authority->port.size() > 1) {
        auto named = uri->portNumber();
        if (!named) throw UserError("openTCPConnection: unreadable port in " + wendgate::quoteText(url));
        port = *named;
    }
    SocketGuard socket{newTcpSocket()};
    connectTo(socket.socket, findAddress(host, "openTCPConnection", true), port);
    return std::make_shared<SocketStream>(socket.release());
}

ResponseResult openSslConnection(const HttpRequest& request, std::optional<std::int64_t> replyLimit) {
    auto hostField = findHeader(request.headers, "Host");
    UriAuthority authority = parseAuthority(hostField ? *hostField : request.uri.hostAndPort());
    SocketGuard socket{newTcpSocket()};
    // Always port 443, whatever port the URI or the Host field names.
    connectTo(socket.socket, findAddress(authority.host, "openSslConnection", false), tlsPort);
    auto session = TlsSession::connect(socket.release(), authority.host);

    SslConnection conn(session);
    conn.connPut(requestHeadText(request));
    conn.connPut(request.body);
    conn.connFlush();
    // The body went out with the head: an interim reply must not send it again.
    ResponseResult result = readResponseWithin(conn, replyLimit, request);
    session->closeNotify();
    return result;
}

SingleReplyType doHTTPreq(const SingleRequest& request, std::optional<std::int64_t> replyLimit) {
    const auto& [uri, record] = request;
    bool overTls = !getEnvVar("WENDGATE_USE_PROXY_SERVER") && uri.scheme == "https:";
    return singleReply("doHTTPreq", uri,
                       overTls ? openSslConnection(record, replyLimit) : sendHttpMaybeProxy(record, replyLimit));
}

SingleReplyType doHTTPSreq(const SingleRequest& request) {
    return singleReply("doHTTPSreq", request.first, openSslConnection(request.second));
}

std::string fetchUrl(const std::string& userAgent, const Uri& uri) {
    return doHTTPreq(mkRequest(userAgent, std::nullopt, uri, std::nullopt)).replyBody;
}

SingleReplyType fetchUrlReply(const std::string& userAgent, const Uri& uri, std::int64_t replyLimit) {
    return doHTTPreq(mkRequest(userAgent, std::nullopt, uri, std::nullopt), replyLimit);
}

}  // namespace KoL
