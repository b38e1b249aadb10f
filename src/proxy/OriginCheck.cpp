/*
 * Tells requests sent by pages of other web sites from the local server's own by their Origin
 * header, and builds the 403 answer that refuses them. Only login posts and built-in pages are
 * checked; other paths pass whatever their Origin says. While the listening port is unknown, every
 * Origin counts as foreign.
 */
#include "proxy/OriginCheck.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "base/Util.h"
#include "proxy/ConnectionHandler.h"
#include "proxy/RequestDispatch.h"
#include "proxy/RequestValues.h"
#include "proxy/Response.h"

namespace wendgate {

bool isLocalOrigin(const std::string& origin, std::optional<int> listeningPort) {
    if (!listeningPort) return false;
    auto uri = KoL::Uri::parseAbsolute(origin);
    if (!uri || KoL::asciiLower(uri->scheme) != "http:" || !uri->authority) return false;
    // Even a lone "/" after the port makes a path, so such a text is not taken for the local
    // origin.
    if (!uri->authority->userInfo.empty() || !uri->path.empty() || !uri->query.empty() || !uri->fragment.empty())
        return false;
    if (!isLocalHostHeader(uri->authority->host)) return false;
    return uri->portNumber().value_or(80) == *listeningPort;
}

bool isForeignOriginRequest(const KoL::HttpRequest& request, std::optional<int> listeningPort) {
    auto origin = KoL::findHeader(request.headers, "Origin");
    if (!origin) return false;
    // A target of a form not taken is refused (400) in any case.
    std::optional<KoL::Uri> uri = requestUriOf(request.uri);
    if (!uri) return false;
    const std::string& path = uri->path;
    // A body alone makes a request to the login page count as a login, so a GET that carries form
    // data is checked too.
    bool loginPost = path == "/login.php" && (request.method.kind == KoL::HttpMethod::Post || !request.body.empty());
    if (!loginPost && !isBuiltInPagePath(path)) return false;
    return !isLocalOrigin(*origin, listeningPort);
}

std::optional<int> localPortOf(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    // The socket address holds the port in network byte order: the bytes 0x1F 0x90 become 8080 on
    // any host.
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return std::nullopt;
}

KoL::HttpResponse foreignOriginResponse() {
    KoL::HttpResponse response = makeResponseWithHeaders(
        "Error: Wendgate does not let another web site log in or use its built-in pages.\n", plainTextHeaders());
    response.code = {4, 0, 3};
    return response;
}

}  // namespace wendgate
