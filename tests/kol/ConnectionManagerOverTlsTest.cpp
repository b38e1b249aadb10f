// The connection manager toward an https game server: the same pipelined,
// reused connections as over plain TCP, but TLS from the first byte, on the
// port the URL names, and through the upstream proxy only as a tunnel.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "http/RequestBuilding.h"
#include "http/StreamError.h"
#include "kol/ConnectionManager.h"
#include "support/Process.h"
#include "support/ScriptedServer.h"
#include "support/Sockets.h"
#include "support/TestCertificates.h"
#include "support/TunnelProxy.h"

namespace KoL {
namespace {

using namespace std::chrono_literals;
using testsupport::RecordedRequest;
using testsupport::replyWithLength;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

// Checks the connection manager against a scripted TLS server on localhost whose certificate comes
// from the shared test certificates. A test creates a queue with connectionManager, puts requests
// on it through ask and redeems the returned cells with awaitReply; what the server, a bare
// listener or a tunnel proxy recorded then shows how the bytes travelled. The members depend on
// their order: the certificates come first because both the trust setting and the server read
// them, and the handler exists before the server that calls it.
class ManagerOverTls : public ::testing::Test {
protected:
    testsupport::TestCertificates& certificates = testsupport::TestCertificates::shared();
    // OpenSSL's default trust lookup reads this variable, so it has to be set before a test opens
    // its first connection.
    testsupport::ScopedEnv trust{"SSL_CERT_FILE", certificates.caFile().c_str()};
    // Answers every request with its target unless a test says otherwise.
    std::function<ScriptedReply(const RecordedRequest&)> handler = [](const RecordedRequest& r) {
        return ScriptedReply::raw(replyWithLength(200, r.target));
    };
    // The lambda looks up handler anew for each request, so a test can still replace it after the
    // server has started, as long as no request has been sent yet.
    ScriptedServer server{[this](const RecordedRequest& r) { return handler(r); },
                          testsupport::ServerOptions{0, testsupport::TlsServerConfig{
                                                            certificates.localhost.certificateFile,
                                                            certificates.localhost.keyFile}}};

    // Returns without waiting for the reply, so several calls in a row can fill the pipeline. The
    // url must be absolute: the parse result is dereferenced unchecked.
    ReplyCell ask(const RequestQueue& queue, const std::string& url) {
        auto [absolute, request] =
            mkRequest("agent", std::string("PHPSESSID=0123456789abcdef"), *Uri::parseAbsolute(url), std::nullopt);
        return queueRequest(queue, absolute, request, RefType{});
    }
};

TEST_F(ManagerOverTls, PipelinesRequestsOnOneTlsConnectionToTheNamedPort) {
    // The first reply waits until all five requests have arrived, so they
    // were written without waiting for replies.
    handler = [](const RecordedRequest& r) {
        if (r.indexOnConnection == 0) return ScriptedReply::raw(replyWithLength(200, r.target)).once("GET ", 5);
        // Targets arrive as absolute URIs, so the path is matched as a suffix.
        if (r.target.ends_with("/moved.php"))
            return ScriptedReply::raw(replyWithLength(302, "", {{"Location", "/main.php"}}));
        return ScriptedReply::raw(replyWithLength(200, r.target));
    };
    RequestQueue queue = connectionManager(server.url("/"));
    std::vector<std::string> paths = {"/main.php", "/api.php?what=status", "/moved.php", "/newchatmessages.php",
                                      "/charpane.php"};
    std::vector<ReplyCell> cells;
    for (const auto& path : paths) cells.push_back(ask(queue, server.url(path)));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        HttpReplyRecord reply = awaitReply(cells[i]);
        EXPECT_EQ(reply.replyUri, *Uri::parseAbsolute(server.url(paths[i])));
        // Index 2 is /moved.php: its 302 is handed to the caller as it came, and /main.php is not
        // fetched in its place.
        if (i == 2)
            EXPECT_EQ(reply.replyCode, (StatusCode{3, 0, 2}));
        else
            EXPECT_EQ(reply.replyBody, server.url(paths[i]));
    }
    auto connections = server.connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_TRUE(connections[0].handshakeDone);
    EXPECT_EQ(connections[0].serverName, "localhost");
    EXPECT_EQ(server.requests().at(1).header("Cookie"), "PHPSESSID=0123456789abcdef");
}

TEST_F(ManagerOverTls, APlainListenerOnAnHttpsUrlNeverReceivesAByteOfARequest) {
    testsupport::LoopbackListener plain;
    RequestQueue queue = connectionManager("https://localhost:" + std::to_string(plain.port()) + "/");
    ReplyCell cell = ask(queue, "https://localhost:" + std::to_string(plain.port()) + "/main.php");
    // The manager opens its first connection at once; what arrives there is
    // a TLS client hello, after which this listener hangs up.
    std::string received;
    // Two rounds leave room for a second connection attempt; the loop ends early once the cell
    // holds an outcome.
    for (int i = 0; i < 2; ++i) {
        int socket = plain.acceptOne();
        pollfd readable{socket, POLLIN, 0};
        char buffer[4096];
        // The client waits for a server hello that never comes, so a bare recv would block; 500 ms
        // without data ends the reading instead.
        while (::poll(&readable, 1, 500) > 0) {
            ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            received.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(socket);
        if (cell->tryRead()) break;
    }
    testsupport::StdoutCapture capture;
    EXPECT_ANY_THROW(awaitReply(cell));
    capture.finish();
    // On an empty string the two searches below would succeed without proving anything.
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0], '\x16') << "a TLS handshake record";
    EXPECT_EQ(received.find("GET "), std::string::npos);
    EXPECT_EQ(received.find("PHPSESSID"), std::string::npos);
}

TEST_F(ManagerOverTls, ThroughAProxyEveryConnectionIsATunnelAndTheProxySeesOnlyConnect) {
    testsupport::TunnelProxy proxy;
    RequestQueue queue = connectionManager(proxiedServerUrl(proxy.address(), server.url("/")));
    // Each reply is awaited before the next request is queued, so the second request finds an idle
    // tunnel to reuse.
    EXPECT_EQ(awaitReply(ask(queue, server.url("/main.php"))).replyBody, server.url("/main.php"));
    EXPECT_EQ(awaitReply(ask(queue, server.url("/api.php?what=status"))).replyBody, server.url("/api.php?what=status"));

    // One CONNECT line for two requests shows that the tunnel was opened once and kept.
    EXPECT_EQ(proxy.requestLines(),
              std::vector<std::string>{"CONNECT localhost:" + std::to_string(server.port()) + " HTTP/1.1"});
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].connection, 0);
    std::string relayed = proxy.relayedFromClients();
    // The proxy relays TLS records, so neither the cookie nor the path may appear in them as plain
    // text.
    EXPECT_EQ(relayed.find("PHPSESSID"), std::string::npos);
    EXPECT_EQ(relayed.find("main.php"), std::string::npos);
}

TEST_F(ManagerOverTls, AConnectionTheServerClosedWhileIdleIsReplacedAndTheRequestWrittenAgain) {
    handler = [](const RecordedRequest& r) {
        return ScriptedReply::raw(replyWithLength(200, r.target),
                                  r.connection == 0 ? ScriptedReply::After::Close : ScriptedReply::After::KeepOpen);
    };
    RequestQueue queue = connectionManager(server.url("/"));
    testsupport::StdoutCapture capture;
    EXPECT_EQ(awaitReply(ask(queue, server.url("/a"))).replyBody, server.url("/a"));
    // Without this wait /b could be written before the server has closed, and the test would not
    // reach the stale connection it is about.
    ASSERT_TRUE(server.waitForConnections([](const auto& c) { return !c.empty() && c[0].serverClosed; }));
    EXPECT_EQ(awaitReply(ask(queue, server.url("/b"))).replyBody, server.url("/b"));
    capture.finish();
    // Connections count from 0, so 1 is the replacement that carried /b.
    EXPECT_EQ(server.requests().back().connection, 1);
}

// A body without a length ends with its connection: it is read to the
// server's close-notify, and the requests written behind it go again on a
// new connection. Cut off without the close-notify, its end may be lost:
// the request fails, and the ones behind go again all the same.
TEST_F(ManagerOverTls, ABodyEndingWithTheStreamIsWholeAtTheCloseNotifyAndTheRequestsBehindGoOnANewConnection) {
    for (auto after : {ScriptedReply::After::Close, ScriptedReply::After::Cut}) {
        SCOPED_TRACE(after == ScriptedReply::After::Close ? "close-notify" : "cut off");
        // The first reply waits until all three requests have arrived.
        handler = [after](const RecordedRequest& r) {
            if (r.target.ends_with("/old"))
                return ScriptedReply::raw(testsupport::replyUntilClose(200, "to the end"), after).once("GET ", 3);
            return ScriptedReply::raw(replyWithLength(200, r.target));
        };
        std::size_t before = server.requests().size();
        RequestQueue queue = connectionManager(server.url("/"));
        testsupport::StdoutCapture capture;
        std::vector<ReplyCell> cells;
        for (const char* path : {"/old", "/next", "/last"}) cells.push_back(ask(queue, server.url(path)));
        std::optional<HttpReplyRecord> old;
        try {
            old = awaitReply(cells[0]);
        } catch (const StreamError&) {
        }
        std::string next = awaitReply(cells[1]).replyBody, last = awaitReply(cells[2]).replyBody;
        capture.finish();
        stopConnectionManager(queue);

        if (after == ScriptedReply::After::Close) {
            ASSERT_TRUE(old);
            EXPECT_EQ(old->replyBody, "to the end");
        } else {
            EXPECT_FALSE(old);
        }
        EXPECT_EQ(next, server.url("/next"));
        EXPECT_EQ(last, server.url("/last"));
        // (The server answers nothing after a reply it closes with.)
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 3);
        EXPECT_TRUE(requests[before].target.ends_with("/old"));
        for (std::size_t i = before + 1; i < requests.size(); ++i)
            EXPECT_NE(requests[i].connection, requests[before].connection);
    }
}

// Connecting, the proxy's tunnel and the handshake share one limit of their
// own: a host that takes the connection but never speaks TLS, and a proxy
// that never answers, fail the request soon, not after the reply's limit.
TEST_F(ManagerOverTls, ConnectingHasItsOwnLimit) {
    // The kernel completes the TCP connection from the listen backlog although nobody accepts it,
    // so the time runs out in the handshake, not in connect.
    testsupport::LoopbackListener neverAccepting;
    testsupport::TunnelProxy silentProxy(testsupport::TunnelProxy::Mode::Silent);
    std::string silentHost = "https://localhost:" + std::to_string(neverAccepting.port()) + "/";
    for (const std::string& serverUrl : {silentHost, proxiedServerUrl(silentProxy.address(), server.url("/"))}) {
        SCOPED_TRACE(serverUrl);
        ConnectionManagerOptions options;
        // 300 ms for connecting against 60 s for the reply: the 5 s bound below lies between them,
        // so a failure that came only from the reply's limit would be noticed.
        options.limits = ExchangeLimits{300ms, 60s};
        RequestQueue queue = connectionManager(serverUrl, options);
        auto started = std::chrono::steady_clock::now();
        try {
            // The request names the real server in both rounds, but the manager connects where
            // serverUrl says; the final check that the server saw no request relies on this.
            awaitReply(ask(queue, server.url("/main.php")));
            ADD_FAILURE() << "a connection that was never made";
        } catch (const StreamError& e) {
            EXPECT_EQ(e.kind(), StreamError::Kind::TimedOut) << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace KoL
