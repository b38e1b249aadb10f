/*
 * Turns server URLs and the proxy setting into routes: which host to connect to first, whether to
 * tunnel on from there, and which name to verify for TLS. The host and port checks sit in
 * endpointOfUri. proxiedServerUrl writes the proxy form that routeForServer reads back.
 */
#include "http/UpstreamRoute.h"

#include "base/Exceptions.h"
#include "base/Notation.h"
#include "base/Uri.h"
#include "base/Util.h"

namespace KoL {
namespace {

constexpr int httpPort = 80;
constexpr int httpsPort = 443;

// Refuses user info, an empty host and ports outside 1 to 65535. A port text of at most one
// character counts as unnamed and leaves the default.
std::optional<Endpoint> endpointOfUri(const Uri& uri, int defaultPort) {
    if (!uri.authority || uri.authority->host.empty() || !uri.authority->userInfo.empty()) return std::nullopt;
    int port = defaultPort;
    if (uri.authority->port.size() > 1) {
        auto named = uri.portNumber();
        if (!named || *named <= 0 || *named > 65535) return std::nullopt;
        port = *named;
    }
    return Endpoint{uri.authority->host, port};
}

[[noreturn]] void unreadable(const std::string& url) {
    throw UserError("not a game server URL: " + wendgate::quoteText(url));
}

}  // namespace

std::optional<Endpoint> proxyEndpointOf(const std::string& setting) {
    std::string url = "proxy://" + setting + "/";
    auto uri = Uri::parseAbsolute(url);
    // No port is assumed: a proxy seldom listens on 80.
    if (!uri || !uri->authority || uri->authority->port.size() < 2) return std::nullopt;
    // The default never applies, as a port is named by now. A setting with a path, such as
    // "p:3128/x", fails in endpointOf because the path becomes "/x/".
    return endpointOf(url, httpPort);
}

std::optional<Endpoint> endpointOf(const std::string& url, int defaultPort) {
    auto uri = Uri::parseAbsolute(url);
    if (!uri || (uri->path != "/" && !uri->path.empty()) || !uri->query.empty() || !uri->fragment.empty())
        return std::nullopt;
    return endpointOfUri(*uri, defaultPort);
}

UpstreamRoute routeForServer(const std::string& serverUrl) {
    auto uri = Uri::parseAbsolute(serverUrl);
    if (!uri) unreadable(serverUrl);
    std::string scheme = asciiLower(uri->scheme);
    if (scheme == "http:" || scheme == "https:") {
        bool tls = scheme == "https:";
        auto server = endpointOfUri(*uri, tls ? httpsPort : httpPort);
        if (!server) unreadable(serverUrl);
        UpstreamRoute route{*server, std::nullopt, std::nullopt};
        if (tls) route.tlsHost = server->host;
        return route;
    }
    if (scheme != "proxy:") unreadable(serverUrl);
    auto proxy = endpointOfUri(*uri, httpPort);
    if (!proxy) unreadable(serverUrl);
    // What follows the proxy's "/" is the server behind a tunnel, if any.
    std::string behind = uri->path.empty() ? std::string() : uri->path.substr(1) + uri->query;
    if (behind.empty()) return UpstreamRoute{*proxy, std::nullopt, std::nullopt};
    auto target = Uri::parseAbsolute(behind);
    if (!target || asciiLower(target->scheme) != "https:") unreadable(serverUrl);
    auto server = endpointOfUri(*target, httpsPort);
    if (!server) unreadable(serverUrl);
    return UpstreamRoute{*proxy, *server, server->host};
}

std::string proxiedServerUrl(const std::string& proxy, const std::string& baseUrl) {
    std::string url = "proxy://" + proxy + "/";
    auto base = Uri::parseAbsolute(baseUrl);
    // An http base is left out: the proxy gets absolute URIs for it, so the route needs no server.
    if (base && asciiLower(base->scheme) == "https:") url += baseUrl;
    return url;
}

UpstreamRoute tlsRouteTo(const Endpoint& server, const std::string& who) {
    auto proxySetting = getEnvVar("WENDGATE_USE_PROXY_SERVER");
    if (!proxySetting) return UpstreamRoute{server, std::nullopt, server.host};
    auto proxy = proxyEndpointOf(*proxySetting);
    // A proxy setting that is present but unreadable fails here rather than going straight to the
    // server.
    if (!proxy) throw UserError(who + ": unreadable proxy " + wendgate::quoteText("proxy://" + *proxySetting + "/"));
    return UpstreamRoute{*proxy, server, server.host};
}

}  // namespace KoL
