/*
 * Exercises opening connections and fetching replies over real loopback sockets, with scripted
 * servers in the place of the remote host and of a proxy. Requests built by getRequest go through
 * doHTTPreq, which returns the reply or raises an error, and the tests compare that with what the
 * server sent or recorded. WENDGATE_USE_PROXY_SERVER is shared process state that selects the
 * route, so tests of doHTTPreq and fetchUrlReply set or unset it before sending. The limit tests
 * time a stalled peer on a steady clock.
 */
#include "http/Network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/Exceptions.h"
#include "http/StreamError.h"
#include "support/Process.h"
#include "support/ScriptedServer.h"
#include "support/SlowReplies.h"
#include "support/Sockets.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

namespace KoL {
namespace {

using testsupport::ScopedEnv;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

// The directory iterator's own descriptor is open during the listing and is counted too. That adds
// the same one to both counts a test takes, so compare results with each other and don't read one
// as an exact number.
std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// The lambda holds its own copies of both arguments, as the server calls it after this function
// has returned.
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
    // Taken before the first attempt and compared after the last, so a descriptor left behind by a
    // failed lookup, a target without a host or a refused connect raises the final count.
    std::size_t before = openDescriptors();
    try {
        openTCPConnection("http://no-such-host.invalid/");
        FAIL() << "an unresolvable host";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "user error (openTCPConnection: host lookup failure for \"no-such-host.invalid\")");
    }
    EXPECT_THROW(openTCPConnection("/relative/only"), UserError);
    int closedPort = testsupport::LoopbackListener().port();  // nobody listens there any more
    // The address needs no lookup here and the connect is what fails, which is why the type is
    // StreamError and not UserError.
    EXPECT_THROW(openTCPConnection("http://127.0.0.1:" + std::to_string(closedPort) + "/"), StreamError);
    EXPECT_EQ(openDescriptors(), before);
}

// The url must be absolute and parsable, since the parse result is dereferenced without a test.
// With neither a cookie nor form parameters given, mkRequest builds a GET.
SingleRequest getRequest(const std::string& url) {
    return mkRequest("agent", std::nullopt, *Uri::parseAbsolute(url), std::nullopt);
}

TEST(DoHttpReq, ReturnsTheReplyWithItsHeadersInOrder) {
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    // The names go out in mixed case: location and set-cookie are expected back as Location and
    // Set-Cookie, while X-Own keeps its spelling. The repeated cookie must stay two entries in
    // their places.
    ScriptedServer server(answering(testsupport::replyChunked(
        302, {"moved ", "on"},
        {{"Set-Cookie", "a=1"}, {"location", "/next.php"}, {"set-cookie", "b=2"}, {"X-Own", "z"}})));
    auto request = getRequest(server.url("/login.php?x=1"));
    auto reply = doHTTPreq(request);
    // The redirect is not followed: the reply's URI is still the requested one, not /next.php.
    EXPECT_EQ(reply.replyUri, request.first);
    EXPECT_EQ(reply.replyBody, "moved on");
    EXPECT_EQ(reply.replyCode, (StatusCode{3, 0, 2}));
    EXPECT_EQ(reply.replyHeaders, (NameValuePairs{{"Set-Cookie", "a=1"},
                                                  {"Location", "/next.php"},
                                                  {"Set-Cookie", "b=2"},
                                                  {"X-Own", "z"},
                                                  {"Transfer-Encoding", "chunked"}}));
}

// A failure inside the exchange shows up twice with the same text, as a line on standard output
// and in the UserError. For a closed connection these are "doHTTPreq: Left ErrorClosed" and
// "doHTTPreq [Left ErrorClosed]".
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
        // Starts before the call and is read after the catch, so a line printed before the throw
        // is still seen.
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

TEST(DoHttpReq, WithAProxyHttpGoesThereWithItsAbsoluteUriAndHttpsThroughATunnel) {
    ScriptedServer proxy(answering(testsupport::replyWithLength(200, "proxied")));
    ScopedEnv useProxy("WENDGATE_USE_PROXY_SERVER", ("127.0.0.1:" + std::to_string(proxy.port())).c_str());
    // kol.invalid cannot be resolved, so the body "proxied" shows that the connection went to the
    // proxy.
    EXPECT_EQ(doHTTPreq(getRequest("http://kol.invalid/main.php")).replyBody, "proxied");
    EXPECT_EQ(proxy.requests().at(0).target, "http://kol.invalid/main.php");
    // This proxy makes no tunnels: the https request is refused, not sent
    // to it in the clear.
    EXPECT_ANY_THROW(doHTTPreq(getRequest("https://kol.invalid/login.php")));
    ASSERT_EQ(proxy.requests().size(), 2u);
    EXPECT_EQ(proxy.requests()[1].method, "CONNECT");
    // The https URL has no port, so the tunnel is asked for on the scheme's default, 443.
    EXPECT_EQ(proxy.requests()[1].target, "kol.invalid:443");
    // Set but empty still means a proxy, which then cannot be reached.
    ScopedEnv emptyProxy("WENDGATE_USE_PROXY_SERVER", "");
    try {
        doHTTPreq(getRequest("http://kol.invalid/main.php"));
        FAIL() << "an empty proxy setting";
    } catch (const UserError& e) {
        EXPECT_NE(std::string(e.what()).find("sendHttpMaybeProxy"), std::string::npos) << e.what();
    }
    EXPECT_THROW(doHTTPreq(getRequest("https://kol.invalid/login.php")), UserError);
}

TEST(DoHttpReq, ConnectFailuresPassThroughWithoutAPrintedLine) {
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    testsupport::StdoutCapture capture;
    EXPECT_THROW(doHTTPreq(getRequest("http://no-such-host.invalid/")), UserError);
    EXPECT_EQ(capture.finish(), "");
}

// Every reply has one limit from the request to its last byte: a host that
// goes silent part-way and one that trickles a byte at a time both fail
// once it has passed, over plain TCP and over TLS.
TEST(SingleRequestLimits, AReplyNotCompleteWithinItsLimitFails) {
    auto& certificates = testsupport::TestCertificates::shared();
    // OpenSSL takes its default CA file from SSL_CERT_FILE. Without it the TLS cases could throw
    // at the certificate check and satisfy the test without reaching the limit.
    ScopedEnv trust("SSL_CERT_FILE", certificates.caFile().c_str());
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    using namespace std::chrono_literals;
    for (const auto& c : testsupport::slowReplies()) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](const testsupport::RecordedRequest&) { return c.reply; },
                              testsupport::ServerOptions{0, c.tls});
        testsupport::StdoutCapture capture;
        auto started = std::chrono::steady_clock::now();
        EXPECT_ANY_THROW(fetchUrlReply("agent", *Uri::parseAbsolute(server.url("/data.txt")), 1 << 20,
                                       ExchangeLimits{5s, 400ms}));
        // The ceiling lies between the two limits: it leaves the 400 ms one ample slack on a
        // loaded machine, while an exchange that ran until the 5 s one would be caught.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        capture.finish();
    }
    // Slow but within the limit: read whole.
    ScriptedServer slow([](const testsupport::RecordedRequest&) {
        // Four bytes 20 ms apart need about 80 ms, far inside 5 s, and they match the
        // Content-Length of 4.
        return ScriptedReply::trickled("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", 4, 20ms);
    });
    auto reply = fetchUrlReply("agent", *Uri::parseAbsolute(slow.url("/data.txt")), 1 << 20, ExchangeLimits{5s, 5s});
    EXPECT_EQ(reply.replyBody, "xxxx");
}

// A host that never completes the TCP handshake: the listener's queue is
// full, so the kernel drops the next connection's attempts.
TEST(SingleRequestLimits, ConnectingHasALimitOfItsOwn) {
    int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the initialiser, so the kernel picks a free one and getsockname
    // reads it back below.
    ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // On Linux a backlog of 0 still queues one connection, so four attempts are enough to fill it.
    ASSERT_EQ(listen(full, 0), 0);
    socklen_t length = sizeof address;
    getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);
    std::vector<int> queued;
    // Fill the queue, without waiting for those that no longer fit.
    for (int i = 0; i < 4; ++i) {
        queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    auto started = std::chrono::steady_clock::now();
    try {
        openTCPConnection("http://127.0.0.1:" + std::to_string(port) + "/", std::chrono::milliseconds(300));
        ADD_FAILURE() << "connected to a full queue";
    } catch (const StreamError& e) {
        EXPECT_EQ(e.kind(), StreamError::Kind::TimedOut) << e.what();
    }
    // Left alone, Linux would by default go on resending the first packet for about two minutes,
    // so ending within 5 s shows that the 300 ms argument cut the attempt short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    for (int socket : queued) ::close(socket);
    ::close(full);
}

// Port 80 needs root; these tests hold the lock for fixed ports.
TEST(OpenTcpConnectionOnPrivilegedPort, AUrlWithoutAPortGoesToPort80) {
    // A pointer, because the server has to be built inside the try block and used after it.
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
