/*
 * Checks which Origin values count as the local server's own, and which requests are flagged as
 * coming from a foreign page. An origin is local only if scheme, host and port fit together, with
 * nothing before or after them. The second check builds whole requests and shows that the origin
 * matters just for the login post and the built-in pages.
 */
#include "proxy/OriginCheck.h"

#include <gtest/gtest.h>

#include "kol/Command.h"

namespace wendgate {
namespace {

TEST(OriginCheck, OnlyTheLocalServersOwnOriginIsLocal) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://127.0.0.1:18481", true},
        {"http://localhost:18481", true},
        {"http://LOCALHOST:18481", true},
        {"http://[::1]:18481", true},
        {"http://127.0.0.1:18482", false},
        {"http://127.0.0.1", false},
        {"https://127.0.0.1:18481", false},
        {"http://evil.example:18481", false},
        {"http://127.0.0.1.evil.example:18481", false},
        {"http://user@127.0.0.1:18481", false},
        {"http://127.0.0.1:18481/path", false},
        {"null", false},
        {"", false},
    };
    for (const auto& [origin, local] : cases) EXPECT_EQ(isLocalOrigin(origin, 18481), local) << origin;
    // An origin without a port means port 80 for http, so it fits a server on 80 but not the one
    // on 18481 in the table.
    EXPECT_TRUE(isLocalOrigin("http://localhost", 80));
    // While the local port is unknown no origin can match it, not even one that is right for
    // 18481.
    EXPECT_FALSE(isLocalOrigin("http://127.0.0.1:18481", std::nullopt));
}

// An absent origin adds no header at all, which differs from a header with an empty value.
KoL::HttpRequest requestFor(KoL::HttpMethod method, const std::string& target, std::optional<std::string> origin,
                            std::string body = "") {
    KoL::HttpRequest request;
    request.method.kind = method;
    request.uri = KoL::mkUri(target);
    if (origin) request.headers.push_back({"Origin", *origin});
    request.body = std::move(body);
    return request;
}

TEST(OriginCheck, GuardsTheLoginPostAndTheBuiltInPagesOnly) {
    using KoL::HttpMethod;
    const std::string evil = "https://evil.example";
    EXPECT_TRUE(isForeignOriginRequest(requestFor(HttpMethod::Post, "/login.php", evil, "a=b"), 18481));
    EXPECT_TRUE(isForeignOriginRequest(requestFor(HttpMethod::Post, "/login.php", evil), 18481));
    EXPECT_TRUE(isForeignOriginRequest(requestFor(HttpMethod::Get, "/custom-store-settings?pwd=x", evil), 18481));
    // Browsers send the text null for an origin they do not disclose, so it counts as foreign and
    // not as absent.
    EXPECT_TRUE(isForeignOriginRequest(requestFor(HttpMethod::Get, "/custom-logs", "null"), 18481));
    EXPECT_FALSE(isForeignOriginRequest(requestFor(HttpMethod::Post, "/login.php", std::nullopt, "a=b"), 18481));
    EXPECT_FALSE(
        isForeignOriginRequest(requestFor(HttpMethod::Post, "/login.php", "http://localhost:18481", "a=b"), 18481));
    // Opening the login page and posting to an ordinary game page stay outside the guard, whatever
    // the origin.
    EXPECT_FALSE(isForeignOriginRequest(requestFor(HttpMethod::Get, "/login.php", evil), 18481));
    EXPECT_FALSE(isForeignOriginRequest(requestFor(HttpMethod::Post, "/main.php", evil, "a=b"), 18481));
}

}  // namespace
}  // namespace wendgate
