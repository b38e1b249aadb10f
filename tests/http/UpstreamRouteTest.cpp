/*
 * Checks which connections a server URL stands for: the endpoint to connect to first, the endpoint
 * to ask a proxy for, and the host name to use for TLS. The proxy rows pass the output of
 * proxiedServerUrl straight to routeForServer, so the two must agree on the form in between.
 */
#include "http/UpstreamRoute.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"

namespace KoL {
namespace {

TEST(UpstreamRoute, ServerUrlsAndTheirProxyFormsGiveTheRoute) {
    // Built by a function, not braces: GCC 12 at -O3 takes the braced
    // routes' strings for uninitialised (a false -Wmaybe-uninitialized).
    auto route = [](Endpoint firstHop, std::optional<Endpoint> tunnel, std::optional<std::string> tlsHost) {
        return UpstreamRoute{std::move(firstHop), std::move(tunnel), std::move(tlsHost)};
    };
    // A missing port becomes 80 for http and proxy URLs and 443 for https. A tunnel appears only
    // when an https server is reached through a proxy, and the TLS host is then the server's name
    // and not the proxy's.
    struct Case {
        std::string url;
        UpstreamRoute route;
    } cases[] = {
        {"http://www.kingdomofloathing.com/", route({"www.kingdomofloathing.com", 80}, std::nullopt, std::nullopt)},
        {"HTTPS://www.kingdomofloathing.com/",
         route({"www.kingdomofloathing.com", 443}, std::nullopt, "www.kingdomofloathing.com")},
        {"https://127.0.0.1:8443/game/", route({"127.0.0.1", 8443}, std::nullopt, "127.0.0.1")},
        {"proxy://proxy.lan:3128/", route({"proxy.lan", 3128}, std::nullopt, std::nullopt)},
        {"proxy://proxy.lan/", route({"proxy.lan", 80}, std::nullopt, std::nullopt)},
        {proxiedServerUrl("proxy.lan:3128", "https://localhost:8443/"),
         route({"proxy.lan", 3128}, Endpoint{"localhost", 8443}, "localhost")},
        {proxiedServerUrl("proxy.lan:3128", "https://www.kingdomofloathing.com/"),
         route({"proxy.lan", 3128}, Endpoint{"www.kingdomofloathing.com", 443}, "www.kingdomofloathing.com")},
        // A plain server through the proxy keeps the plain form.
        {proxiedServerUrl("proxy.lan:3128", "http://www.kingdomofloathing.com/"),
         route({"proxy.lan", 3128}, std::nullopt, std::nullopt)},
    };
    for (const auto& c : cases) EXPECT_EQ(routeForServer(c.url), c.route) << c.url;
    // Among these, 99999 is above the highest port, 65535, and a proxy URL may not be followed by
    // a plain http URL or by other text.
    for (const char* bad : {"no url", "www.kingdomofloathing.com", "ftp://host/", "https:///", "https://h:99999/",
                            "proxy:///", "proxy://p/http://h/", "proxy://p/junk"})
        EXPECT_THROW(routeForServer(bad), UserError) << bad;
}

}  // namespace
}  // namespace KoL
