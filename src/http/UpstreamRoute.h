#pragma once
// Where a connection to an upstream server goes and how: straight to the
// server, or to the upstream HTTP proxy, which gets plain requests with
// absolute URIs, or for a TLS server a CONNECT tunnel with TLS to the
// server inside it (the proxy never sees a request or a cookie then).

#include <optional>
#include <string>

namespace KoL {

struct Endpoint {
    std::string host;
    int port = 0;

    // "host:port", as a CONNECT request and a Host field name it.
    std::string authority() const { return host + ":" + std::to_string(port); }
    bool operator==(const Endpoint&) const = default;
};

struct UpstreamRoute {
    Endpoint firstHop;                   // where the TCP connection goes: the server or the proxy
    std::optional<Endpoint> tunnel;      // the server the proxy connects the tunnel to
    std::optional<std::string> tlsHost;  // TLS with the server, verified for this name

    bool operator==(const UpstreamRoute&) const = default;
};

// The route of a session's connections for its server URL:
// "http://host[:port]/..." and "https://host[:port]/..." straight to the
// server (ports 80 and 443 unless named); "proxy://proxy[:port]/" plainly to
// the proxy (port 80 unless named); and "proxy://proxy[:port]/" followed by
// an https URL through the proxy in a tunnel to that server. Any other
// text fails with a UserError.
UpstreamRoute routeForServer(const std::string& serverUrl);

// The server URL for a game server's base URL reached through the proxy
// (host and optional port): the "proxy://" form, followed by the base URL
// when that is an https one.
std::string proxiedServerUrl(const std::string& proxy, const std::string& baseUrl);

// The route of a single request over TLS to the server: through the proxy
// named by WENDGATE_USE_PROXY_SERVER when that is set (read at every call),
// else straight. `who` names the caller in the failure for a proxy setting
// that names no proxy (proxyEndpointOf).
UpstreamRoute tlsRouteTo(const Endpoint& server, const std::string& who);

// The proxy a WENDGATE_USE_PROXY_SERVER value names: "host:port", the port
// named; nothing for any other text (a host without its port among them).
std::optional<Endpoint> proxyEndpointOf(const std::string& setting);

// The host and port of an absolute URL that names nothing else (a path "/"
// at most), the port the default when the URL names none; nothing for any
// other text.
std::optional<Endpoint> endpointOf(const std::string& url, int defaultPort);

}  // namespace KoL
