/*
 * Tests the functions that derive single values from a request or the environment: the URI to
 * relay, the chat class of a path, the User-Agent, the game server's address and the verdict on a
 * Host header. No server runs; tables pair inputs with expected results. The environment tests set
 * their variables through ScopedEnv in blocks of their own, since the functions read them at each
 * call.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/Exceptions.h"
#include "proxy/ConnectionHandler.h"
#include "proxy/RequestValues.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using testsupport::ScopedEnv;

TEST(RequestUri, OriginAndHttpTargetsAreTakenWithoutFragmentsAndLeadingSlashesAreReduced) {
    struct Case {
        const char* received;
        std::optional<std::string> expected;  // nothing: refused (400)
    } cases[] = {
        {"/x?a=b", "/x?a=b"},
        {"//x", "/x"},
        {"///x?y=1", "/x?y=1"},
        {"/a//b", "/a//b"},
        {"//evil.host/x", "/evil.host/x"},
        {"/x?a=b#top", "/x?a=b"},
        {"http://other.host/x?q=1", "/x?q=1"},
        {"HTTPS://other.host/x", "/x"},
        {"http://other.host:8080//x#frag", "/x"},
        {"http://other.host", "/"},
        {"/", "/"},
        // Another scheme would put its "path" on the game server's
        // connection as an absolute URL of the browser's choosing.
        {"a:http://evil.example/x", std::nullopt},
        {"x::", std::nullopt},
        {"mailto:someone", std::nullopt},
        {"http:/no-authority", std::nullopt},
        {"main.php", std::nullopt},
        {"*", std::nullopt},
        {"?a=b", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each target must parse, including the refused ones, so that a refusal is known to come
        // from requestUriOf and not from the parser.
        auto received = KoL::Uri::parseReference(c.received);
        ASSERT_TRUE(received) << c.received;
        auto reduced = requestUriOf(*received);
        // An ASSERT, because the lines below dereference both optionals.
        ASSERT_EQ(reduced.has_value(), c.expected.has_value()) << c.received;
        if (!reduced) continue;
        EXPECT_EQ(reduced->toString(), *c.expected) << c.received;
        // A result with neither host nor scheme cannot direct the relayed request to another
        // server.
        EXPECT_FALSE(reduced->authority) << c.received;
        EXPECT_FALSE(reduced->isAbsolute()) << c.received;
    }
}

TEST(RequestClass, OnlyTheThreeChatPathsExactly) {
    for (const char* path : {"/favicon.ico", "/newchatmessages.php", "/submitnewchat.php"})
        EXPECT_TRUE(isChatClassPath(path)) << path;
    // The near misses exclude a comparison that ignores case, tolerates a trailing slash or
    // accepts a mere prefix.
    for (const char* path : {"/NEWCHATMESSAGES.php", "/newchatmessages.php/", "/main.php", "", "/favicon.ico2"})
        EXPECT_FALSE(isChatClassPath(path)) << path;
}

TEST(UpstreamUserAgent, PrefixPlatformBrowserTextAndTheSafariWorkaround) {
    const std::string prefix = "wendgate/3.0-beta-5 (linux)";
    const std::string workaround = " NginxSafariBugWorkaround/1.0 (Faking Chrome/version)";
    // Chrome's text also contains "Safari", so the workaround is added only where "Safari" appears
    // without "Chrome". A missing header yields the bare prefix, an empty one the prefix with a
    // trailing space.
    struct Case {
        std::optional<std::string> browser;
        std::string expected;
    } cases[] = {
        {std::nullopt, prefix},
        {"", prefix + " "},
        {"Mozilla/5.0 Firefox/120.0", prefix + " Mozilla/5.0 Firefox/120.0"},
        {"Mozilla/5.0 Chrome/120.0 Safari/537.36", prefix + " Mozilla/5.0 Chrome/120.0 Safari/537.36"},
        {"Mozilla/5.0 Version/17.0 Safari/605.1.15", prefix + " Mozilla/5.0 Version/17.0 Safari/605.1.15" + workaround},
        {"safari lower case", prefix + " safari lower case"},
    };
    for (const auto& c : cases) EXPECT_EQ(upstreamUserAgentFor(c.browser), c.expected) << c.browser.value_or("(none)");
}

TEST(GameServer, BaseUrlAndEffectiveServerFromTheEnvironmentAtEachCall) {
    {
        ScopedEnv server("WENDGATE_SERVER", nullptr);
        ScopedEnv proxy("WENDGATE_USE_PROXY_SERVER", nullptr);
        EXPECT_EQ(gameServerBaseUrl(), defaultGameServerUrl);
        EXPECT_EQ(effectiveServerFor(gameServerBaseUrl()), defaultGameServerUrl);
    }
    {
        // An empty variable counts as set, so the result is the empty string and not the default
        // URL.
        ScopedEnv server("WENDGATE_SERVER", "");
        EXPECT_EQ(gameServerBaseUrl(), "");
    }
    {
        ScopedEnv server("WENDGATE_SERVER", "http://127.0.0.1:9/");
        ScopedEnv proxy("WENDGATE_USE_PROXY_SERVER", "127.0.0.1:3128");
        EXPECT_EQ(gameServerBaseUrl(), "http://127.0.0.1:9/");
        // A plain http server drops out of the result, so just the proxy's address remains.
        EXPECT_EQ(effectiveServerFor(gameServerBaseUrl()), "proxy://127.0.0.1:3128/");
        // An https server is reached through a tunnel of the proxy, so it
        // stays part of what the connections are made for.
        EXPECT_EQ(effectiveServerFor("https://www.kingdomofloathing.com/"),
                  "proxy://127.0.0.1:3128/https://www.kingdomofloathing.com/");
    }
    {
        ScopedEnv proxy("WENDGATE_USE_PROXY_SERVER", "");
        // An empty proxy variable also counts as set and still gives the proxy form, with nothing
        // between the slashes.
        EXPECT_EQ(effectiveServerFor("http://x/"), "proxy:///");
    }
}

TEST(HostHeader, OnlyLoopbackNamesWithAnyPort) {
    for (const char* host : {"localhost", "localhost:18481", "LocalHost:1", "127.0.0.1", "127.0.0.1:18481", "[::1]",
                             "[::1]:18481", " 127.0.0.1:80 "})
        EXPECT_TRUE(isLocalHostHeader(std::string(host))) << host;
    for (const char* host : {"", "evil.example", "evil.example:18481", "localhost.evil.example", "127.0.0.2",
                             "127.0.0.1.evil.example", "localhost:80x", "[::1]x", "[::2]:80", "127.0.0.1@evil",
                             "0.0.0.0:18481"})
        EXPECT_FALSE(isLocalHostHeader(std::string(host))) << host;
    EXPECT_FALSE(isLocalHostHeader(std::nullopt));
}

}  // namespace
}  // namespace wendgate
