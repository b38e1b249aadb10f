#include "http/Network.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/Exceptions.h"
#include "http/StreamError.h"
#include "support/Process.h"
#include "support/ScriptedServer.h"
#include "support/Sockets.h"
#include "support/TempDir.h"

namespace KoL {
namespace {

using testsupport::ScopedEnv;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

ScriptedServer::Handler answering(std::string reply, ScriptedReply::After after = ScriptedReply::After::KeepOpen) {
    return [reply, after](const testsupport::RecordedRequest&) { return ScriptedReply::raw(reply, after); };
}

// Whatever connects first says who it reached.
void expectConnects(const std::string& url, const ScriptedServer& server) {
    auto stream = openTCPConnection(url);
    stream->connPut("GET / HTTP/1.1\r\n\r\n");
    stream->connFlush();
    EXPECT_EQ(stream->connGetLine(), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(server.connections().size(), 1u);
}

TEST(OpenTcpConnection, ConnectsToTheNamedPortOfAHostOrAProxyForm) {
    ScriptedServer named(answering(testsupport::replyWithLength(200, "")));
    expectConnects("http://127.0.0.1:" + std::to_string(named.port()) + "/any/path?q", named);
    ScriptedServer byName(answering(testsupport::replyWithLength(200, "")));
    expectConnects("http://localhost:" + std::to_string(byName.port()) + "/", byName);
    ScriptedServer proxy(answering(testsupport::replyWithLength(200, "")));
    expectConnects("proxy://127.0.0.1:" + std::to_string(proxy.port()) + "/", proxy);
}

TEST(OpenTcpConnection, FailuresNameTheHostAndLeaveNoSocketOpen) {
    std::size_t before = openDescriptors();
    try {
        openTCPConnection("http://no-such-host.invalid/");
        FAIL() << "an unresolvable host";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "user error (openTCPConnection: host lookup failure for \"no-such-host.invalid\")");
    }
    EXPECT_THROW(openTCPConnection("/relative/only"), UserError);
    int closedPort = testsupport::LoopbackListener().port();  // nobody listens there any more
    EXPECT_THROW(openTCPConnection("http://127.0.0.1:" + std::to_string(closedPort) + "/"), StreamError);
    EXPECT_EQ(openDescriptors(), before);
}

SingleRequest getRequest(const std::string& url) {
    return mkRequest("agent", std::nullopt, *Uri::parseAbsolute(url), std::nullopt);
}

TEST(DoHttpReq, ReturnsTheReplyWithItsHeadersInOrder) {
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    ScriptedServer server(answering(testsupport::replyChunked(
        302, {"moved ", "on"},
        {{"Set-Cookie", "a=1"}, {"location", "/next.php"}, {"set-cookie", "b=2"}, {"X-Own", "z"}})));
    auto request = getRequest(server.url("/login.php?x=1"));
    auto reply = doHTTPreq(request);
    EXPECT_EQ(reply.replyUri, request.first);
    EXPECT_EQ(reply.replyBody, "moved on");
    EXPECT_EQ(reply.replyCode, (StatusCode{3, 0, 2}));
    EXPECT_EQ(reply.replyHeaders, (NameValuePairs{{"Set-Cookie", "a=1"},
                                                  {"Location", "/next.php"},
                                                  {"Set-Cookie", "b=2"},
                                                  {"X-Own", "z"},
                                                  {"Transfer-Encoding", "chunked"}}));
}

TEST(DoHttpReq, AFailureValueIsPrintedAndRaised) {
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    struct Case {
        std::string reply;
        ScriptedReply::After after;
        std::string failureText;
    } cases[] = {
        {"", ScriptedReply::After::Close, "Left ErrorClosed"},
        {"", ScriptedReply::After::Reset, "Left ErrorReset"},
        {"HTTP/1.1 600 Odd\r\n\r\n", ScriptedReply::After::KeepOpen,
         "Left (ErrorParse \"Invalid response: Response code 600 not recognised\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failureText);
        ScriptedServer server(answering(c.reply, c.after));
        testsupport::StdoutCapture capture;
        try {
            doHTTPreq(getRequest(server.url("/x")));
            ADD_FAILURE() << "no failure";
        } catch (const UserError& e) {
            EXPECT_EQ(e.message(), "doHTTPreq [" + c.failureText + "]");
            EXPECT_EQ(std::string(e.what()), "user error (doHTTPreq [" + c.failureText + "])");
        }
        EXPECT_EQ(capture.finish(), "doHTTPreq: " + c.failureText + "\n");
    }
}

TEST(DoHttpReq, TheProxySettingSendsEvenHttpsThroughThePlainPath) {
    ScriptedServer proxy(answering(testsupport::replyWithLength(200, "proxied")));
    ScopedEnv useProxy("WENDGATE_USE_PROXY_SERVER", ("127.0.0.1:" + std::to_string(proxy.port())).c_str());
    auto reply = doHTTPreq(getRequest("https://kol.invalid/login.php"));
    EXPECT_EQ(reply.replyBody, "proxied");
    EXPECT_EQ(proxy.requests().at(0).target, "https://kol.invalid/login.php");
    // Set but empty still means the plain path, which then has no proxy to reach.
    ScopedEnv emptyProxy("WENDGATE_USE_PROXY_SERVER", "");
    try {
        doHTTPreq(getRequest("https://kol.invalid/login.php"));
        FAIL() << "an empty proxy setting";
    } catch (const UserError& e) {
        EXPECT_NE(std::string(e.what()).find("sendHttpMaybeProxy"), std::string::npos) << e.what();
    }
}

TEST(DoHttpReq, ConnectFailuresPassThroughWithoutAPrintedLine) {
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    testsupport::StdoutCapture capture;
    EXPECT_THROW(doHTTPreq(getRequest("http://no-such-host.invalid/")), UserError);
    EXPECT_EQ(capture.finish(), "");
}

// A listener that never accepts stands for a host that takes the request and
// stays silent: the kernel completes the connection and keeps the bytes.
TEST(DoHttpReq, ASilentHostFailsTheRequestAfterTheReadLimit) {
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    testsupport::LoopbackListener silent;
    testsupport::StdoutCapture capture;
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(fetchUrlReply("agent", *Uri::parseAbsolute(silent.url("/data.txt")), 1 << 20,
                               std::chrono::milliseconds(200)),
                 UserError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    capture.finish();

    // The limit bounds each wait, not the whole reply: a slow but steady host is read.
    ScriptedServer slow([](const testsupport::RecordedRequest&) {
        return ScriptedReply::pieced({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab", "cd"}).delayed(
            std::chrono::milliseconds(100));
    });
    auto reply = fetchUrlReply("agent", *Uri::parseAbsolute(slow.url("/data.txt")), 1 << 20,
                               std::chrono::milliseconds(1000));
    EXPECT_EQ(reply.replyBody, "abcd");
}

// Port 80 needs root; these tests hold the lock for fixed ports.
TEST(OpenTcpConnectionOnPrivilegedPort, AUrlWithoutAPortGoesToPort80) {
    std::unique_ptr<ScriptedServer> server;
    try {
        server = std::make_unique<ScriptedServer>(answering(testsupport::replyWithLength(200, "")),
                                                  testsupport::ServerOptions{80, std::nullopt});
    } catch (const std::system_error& e) {
        GTEST_SKIP() << "cannot listen on port 80 (needs root): " << e.what();
    }
    expectConnects("http://127.0.0.1/", *server);
}

}  // namespace
}  // namespace KoL
