#include "kol/ConnectionManager.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Exceptions.h"
#include "http/RequestBuilding.h"
#include "http/StreamError.h"
#include "support/Process.h"
#include "support/ScriptedServer.h"
#include "support/SlowReplies.h"
#include "support/Sockets.h"
#include "support/TestCertificates.h"

namespace KoL {
namespace {

using namespace std::chrono_literals;
using testsupport::RecordedRequest;
using testsupport::replyChunked;
using testsupport::replyUntilClose;
using testsupport::replyWithLength;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

// A clock the test sets by hand.
class ManualClock {
public:
    std::function<UtcTime()> function() {
        return [this] {
            std::lock_guard lock(mutex_);
            return now_;
        };
    }
    void advance(std::chrono::seconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }

private:
    std::mutex mutex_;
    UtcTime now_ = UtcTime{} + std::chrono::hours(24 * 365 * 40);
};

// Each test's manager outlives the test (managers live for ever), so the
// clock lives as long as the program.
ManualClock& newClock() { return *new ManualClock; }

ConnectionManagerOptions clockedBy(ManualClock& clock) {
    ConnectionManagerOptions options;
    options.clock = clock.function();
    return options;
}

class Manager : public ::testing::Test {
protected:
    // Answers every request with its target as the body unless a test
    // handler says otherwise.
    std::function<ScriptedReply(const RecordedRequest&)> handler = [](const RecordedRequest& r) {
        return ScriptedReply::raw(replyWithLength(200, r.target));
    };
    ScriptedServer server{[this](const RecordedRequest& r) { return handler(r); }};
    RequestQueue queue;

    void start(ConnectionManagerOptions options = {}) {
        queue = connectionManager(server.url("/"), std::move(options));
    }

    Uri uri(const std::string& path) { return *Uri::parseAbsolute(server.url(path)); }

    ReplyCell ask(const std::string& path, const OptFormParameters& form = std::nullopt) {
        auto [absolute, request] = mkRequest("agent", std::string("PHPSESSID=s1"), uri(path), form);
        return queueRequest(queue, absolute, request, RefType{});
    }

    // Targets of the recorded requests, per connection.
    std::vector<std::vector<std::string>> targetsByConnection() {
        std::vector<std::vector<std::string>> byConnection(server.connections().size());
        for (const auto& r : server.requests())
            byConnection.at(static_cast<std::size_t>(r.connection)).push_back(r.target);
        return byConnection;
    }
};

TEST_F(Manager, PipelinesRequestsOnOneConnectionAndAnswersThemInOrder) {
    // The first reply is held until all five requests have arrived (else
    // the connection is reset), so they must have been written without
    // waiting for replies.
    handler = [&](const RecordedRequest& r) {
        std::string name = r.target.substr(r.target.rfind('/') + 1);
        switch (r.indexOnConnection) {
            case 0: return ScriptedReply::raw(replyWithLength(200, name)).once("GET ", 5);
            case 1: return ScriptedReply::raw(replyChunked(200, {"chu", "nked ", name}));
            case 2: return ScriptedReply::raw(replyWithLength(302, name, {{"set-cookie", "a=1"}, {"X-Odd", "y"}}));
            default: return ScriptedReply::raw(replyWithLength(200, name, {{"connection", "keep-alive"}}));
        }
    };
    start();
    std::vector<ReplyCell> cells;
    for (int i = 0; i < 5; ++i)
        cells.push_back(ask("/p" + std::to_string(i) + ".php?i=" + std::to_string(i)));
    std::vector<HttpReplyRecord> replies;
    for (auto& cell : cells)
        replies.push_back(awaitReply(cell));

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(replies[i].replyUri, uri("/p" + std::to_string(i) + ".php?i=" + std::to_string(i)));
    EXPECT_EQ(replies[0].replyBody, "p0.php?i=0");
    EXPECT_EQ(replies[1].replyBody, "chunked p1.php?i=1");
    EXPECT_EQ(replies[2].replyCode, (StatusCode{3, 0, 2}));
    EXPECT_EQ(replies[2].replyHeaders,
              (NameValuePairs{{"Set-Cookie", "a=1"}, {"X-Odd", "y"}, {"Content-Length", "10"}}));
    EXPECT_EQ(replies[2].replyResponse.body, "p2.php?i=2");
    EXPECT_EQ(replies[3].replyHeaders.front(), (std::pair<std::string, std::string>{"Connection", "keep-alive"}));
    EXPECT_EQ(server.connections().size(), 1u);
    // The request line carries the absolute URI.
    EXPECT_EQ(server.requests().at(4).target, server.url("/p4.php?i=4"));
}

TEST_F(Manager, EightyRequestsGoOnAConnectionAndTheRestOnTheNextInOrder) {
    auto& clock = newClock();
    start(clockedBy(clock));
    std::vector<ReplyCell> cells;
    for (int i = 0; i < 85; ++i)
        cells.push_back(ask("/" + std::to_string(i)));
    for (int i = 0; i < 85; ++i)
        ASSERT_EQ(awaitReply(cells[i]).replyBody, server.url("/" + std::to_string(i)));
    // A request queued after the refresh comes after the re-sent ones.
    EXPECT_EQ(awaitReply(ask("/85")).replyBody, server.url("/85"));

    auto byConnection = targetsByConnection();
    ASSERT_EQ(byConnection.size(), 2u);
    ASSERT_EQ(byConnection[0].size(), 80u);
    EXPECT_EQ(byConnection[0].back(), server.url("/79"));
    std::vector<std::string> second;
    for (int i = 80; i <= 85; ++i)
        second.push_back(server.url("/" + std::to_string(i)));
    EXPECT_EQ(byConnection[1], second);
    // The full connection is closed once its last reply was read.
    EXPECT_TRUE(server.waitForEndedConnections(1));
}

TEST_F(Manager, AConnectionIdleForSixtySecondsIsReusedButNotForSixtyOne) {
    auto& clock = newClock();
    start(clockedBy(clock));
    // The last activity is the time the reply was processed.
    EXPECT_EQ(awaitReply(ask("/a")).replyBody, server.url("/a"));
    clock.advance(60s);
    EXPECT_EQ(awaitReply(ask("/b")).replyBody, server.url("/b"));

    clock.advance(61s);
    EXPECT_EQ(awaitReply(ask("/c")).replyBody, server.url("/c"));

    auto byConnection = targetsByConnection();
    ASSERT_EQ(byConnection.size(), 2u);
    EXPECT_EQ(byConnection[0], (std::vector<std::string>{server.url("/a"), server.url("/b")}));
    EXPECT_EQ(byConnection[1], (std::vector<std::string>{server.url("/c")}));
    // The retired connection is closed once nothing waits on it.
    EXPECT_TRUE(server.waitForEndedConnections(1));
}

TEST_F(Manager, ARetiredConnectionHandsItsWaitingRequestsToTheCurrentOne) {
    // /a1 and /a2 wait on the first connection when a request after a long
    // pause opens a second one; the first then ends after /a1's reply and
    // /a2 moves behind the second connection's requests.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    handler = [&](const RecordedRequest& r) {
        if (r.target.ends_with("/a1")) {
            released.wait();
            return ScriptedReply::raw(replyWithLength(200, "a1", {{"Connection", "close"}}), ScriptedReply::After::Close);
        }
        return ScriptedReply::raw(replyWithLength(200, r.target));
    };
    auto& clock = newClock();
    start(clockedBy(clock));
    // Once a reply has come, the connection is ready: the two requests are
    // written to it before ask returns.
    EXPECT_EQ(awaitReply(ask("/warm")).replyBody, server.url("/warm"));
    ReplyCell a1 = ask("/a1");
    ReplyCell a2 = ask("/a2");
    EXPECT_TRUE(server.waitForRequests(2));
    clock.advance(61s);
    EXPECT_EQ(awaitReply(ask("/b")).replyBody, server.url("/b"));
    release.set_value();
    EXPECT_EQ(awaitReply(a1).replyBody, "a1");
    EXPECT_EQ(awaitReply(a2).replyBody, server.url("/a2"));

    auto byConnection = targetsByConnection();
    ASSERT_EQ(byConnection.size(), 2u);
    EXPECT_EQ(byConnection[0], (std::vector<std::string>{server.url("/warm"), server.url("/a1")}));
    EXPECT_EQ(byConnection[1], (std::vector<std::string>{server.url("/b"), server.url("/a2")}));
}

TEST_F(Manager, OnlyAnExactCloseValueEndsTheConnection) {
    struct Case {
        std::string name, value;
        bool newConnection;
    };
    for (const Case& c :
         {Case{"Connection", "close", true}, Case{"connection", "close", true}, Case{"Connection", "Close", false}}) {
        SCOPED_TRACE(c.name + ": " + c.value);
        ScriptedServer own([&](const RecordedRequest& r) {
            if (r.target.ends_with("/first")) return ScriptedReply::raw(replyWithLength(200, "1", {{c.name, c.value}}));
            return ScriptedReply::raw(replyWithLength(200, "2"));
        });
        RequestQueue q = connectionManager(own.url("/"));
        auto send = [&](const std::string& path) {
            auto [absolute, request] =
                mkRequest("agent", std::nullopt, *Uri::parseAbsolute(own.url(path)), std::nullopt);
            return awaitReply(queueRequest(q, absolute, request, RefType{}));
        };
        EXPECT_EQ(send("/first").replyBody, "1");
        EXPECT_EQ(send("/second").replyBody, "2");
        // Nothing is written to a connection that is being given up.
        ASSERT_EQ(own.requests().size(), 2u);
        EXPECT_EQ(own.requests().at(1).connection, c.newConnection ? 1 : 0);
    }
}

TEST_F(Manager, ABodyEndingWithTheStreamEndsTheConnection) {
    handler = [](const RecordedRequest& r) {
        if (r.target.ends_with("/old"))
            return ScriptedReply::raw(replyUntilClose(200, "to the end"), ScriptedReply::After::Close);
        return ScriptedReply::raw(replyWithLength(200, "fresh"));
    };
    start();
    testsupport::StdoutCapture capture;
    EXPECT_EQ(awaitReply(ask("/old")).replyBody, "to the end");
    EXPECT_EQ(awaitReply(ask("/new")).replyBody, "fresh");
    EXPECT_EQ(server.requests().at(1).connection, 1);
    EXPECT_EQ(capture.finish(), "WARNING! No content-length header!\n");
}

TEST_F(Manager, AReplyCutOffFailsTheRequestInLineAndTheOnesBehindItAreSentAgain) {
    // All five are written before the first reply goes out; the third reply
    // breaks off after its first bytes, so it is not written again. The
    // connection ends with a close: a reset may throw away bytes not yet
    // read, and then no byte of the reply came at all.
    handler = [&](const RecordedRequest& r) {
        ScriptedReply reply = ScriptedReply::raw(replyWithLength(200, r.target));
        if (r.connection == 0 && r.indexOnConnection == 0) return reply.once("GET ", 5);
        if (r.connection == 0 && r.indexOnConnection == 2)
            return ScriptedReply::pieced({"HTTP/1.1 200 OK\r\nContent-Le"}, ScriptedReply::After::Close);
        return reply;
    };
    start();
    testsupport::StdoutCapture capture;
    std::vector<ReplyCell> cells;
    for (int i = 1; i <= 5; ++i)
        cells.push_back(ask("/" + std::to_string(i)));
    EXPECT_EQ(awaitReply(cells[0]).replyBody, server.url("/1"));
    EXPECT_EQ(awaitReply(cells[1]).replyBody, server.url("/2"));
    EXPECT_ANY_THROW(awaitReply(cells[2]));
    EXPECT_EQ(awaitReply(cells[3]).replyBody, server.url("/4"));
    EXPECT_EQ(awaitReply(cells[4]).replyBody, server.url("/5"));

    auto byConnection = targetsByConnection();
    ASSERT_EQ(byConnection.size(), 2u);
    EXPECT_EQ(byConnection[1], (std::vector<std::string>{server.url("/4"), server.url("/5")}));
    EXPECT_EQ(capture.finish().rfind("log_http:HTTP head exception: ", 0), 0u);
}

TEST_F(Manager, ARequestOnAReusedConnectionTheServerClosedIsWrittenAgainOnceOnAFreshOne) {
    // The server closes the first connection after its first reply, as a
    // server closes idle connections.
    handler = [](const RecordedRequest& r) {
        return ScriptedReply::raw(replyWithLength(200, r.target), r.indexOnConnection == 0 && r.connection == 0
                                                                      ? ScriptedReply::After::Close
                                                                      : ScriptedReply::After::KeepOpen);
    };
    start();
    testsupport::StdoutCapture capture;
    EXPECT_EQ(awaitReply(ask("/a")).replyBody, server.url("/a"));
    ASSERT_TRUE(server.waitForConnections([](const auto& c) { return !c.empty() && c[0].serverClosed; }));
    ReplyCell again = ask("/b");
    ReplyCell next = ask("/c");
    EXPECT_EQ(awaitReply(again).replyBody, server.url("/b"));
    EXPECT_EQ(awaitReply(next).replyBody, server.url("/c"));
    auto byConnection = targetsByConnection();
    ASSERT_EQ(byConnection.size(), 2u);
    EXPECT_EQ(byConnection[1], (std::vector<std::string>{server.url("/b"), server.url("/c")}));
    capture.finish();
}

TEST_F(Manager, ARequestLostTwiceBeforeItsReplyFailsAndIsWrittenOnlyOnceMore) {
    handler = [](const RecordedRequest& r) {
        if (r.target.ends_with("/lost")) return ScriptedReply::reset();
        return ScriptedReply::raw(replyWithLength(200, r.target));
    };
    start();
    testsupport::StdoutCapture capture;
    EXPECT_EQ(awaitReply(ask("/a")).replyBody, server.url("/a"));
    EXPECT_ANY_THROW(awaitReply(ask("/lost")));
    EXPECT_EQ(awaitReply(ask("/after")).replyBody, server.url("/after"));
    std::size_t written = 0;
    for (const auto& r : server.requests()) written += r.target == server.url("/lost");
    EXPECT_EQ(written, 2u);
    capture.finish();
}

// A reply must be complete a limit after its request was queued: one that
// stops part-way and one that trickles a byte at a time both fail their
// request and retire the connection, and the request behind, queued later
// and still in time, is written again on a new one. Over plain TCP and over
// TLS alike.
TEST(ManagerLimits, AReplyNotCompleteWithinItsLimitFailsAndTheOneBehindGoesOnANewConnection) {
    auto& certificates = testsupport::TestCertificates::shared();
    testsupport::ScopedEnv trust("SSL_CERT_FILE", certificates.caFile().c_str());
    for (const auto& c : testsupport::slowReplies()) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(
            [&](const RecordedRequest& r) {
                if (r.target.ends_with("/slow")) return c.reply.once("GET ", 2);
                if (r.connection == 0) return ScriptedReply::raw("");  // nothing more on that connection
                return ScriptedReply::raw(replyWithLength(200, r.target));
            },
            testsupport::ServerOptions{0, c.tls});
        ConnectionManagerOptions options;
        options.limits.reply = 400ms;
        RequestQueue queue = connectionManager(server.url("/"), options);
        auto ask = [&](const std::string& path) {
            auto [absolute, request] = mkRequest("agent", std::nullopt, *Uri::parseAbsolute(server.url(path)), std::nullopt);
            return queueRequest(queue, absolute, request, RefType{});
        };
        testsupport::StdoutCapture capture;
        auto started = std::chrono::steady_clock::now();
        ReplyCell slow = ask("/slow");
        std::this_thread::sleep_for(200ms);
        ReplyCell behind = ask("/behind");
        try {
            awaitReply(slow);
            ADD_FAILURE() << "the slow reply was taken";
        } catch (const StreamError& e) {
            EXPECT_EQ(e.kind(), StreamError::Kind::TimedOut);
            EXPECT_STREQ(e.what(), "no complete reply within 400 ms");
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        EXPECT_EQ(awaitReply(behind).replyBody, server.url("/behind"));
        EXPECT_EQ(server.requests().back().connection, 1);
        capture.finish();
    }
}

// A request of a page that began earlier waits behind one that stalls: it
// fails at its own page's deadline, not when the one before it gives up,
// and it is never written again. The stalled connection is retired at
// once, so the request after it is served on a fresh one while the stalled
// reply still has time left.
TEST(ManagerLimits, ARequestBehindAStalledOneFailsAtItsPagesDeadlineAndTheNextGoesOnAFreshConnection) {
    ScriptedServer server([](const RecordedRequest& r) {
        if (r.target.ends_with("/stalled"))
            return ScriptedReply::raw(testsupport::replyHead(200, {{"Content-Length", "100"}}));
        if (r.connection == 0) return ScriptedReply::raw("");
        return ScriptedReply::raw(replyWithLength(200, r.target));
    });
    ConnectionManagerOptions options;
    options.limits.reply = 1500ms;
    RequestQueue queue = connectionManager(server.url("/"), options);
    auto ask = [&](const std::string& path, std::shared_ptr<ExchangeBudget> page = nullptr) {
        auto [absolute, request] =
            mkRequest("agent", std::nullopt, *Uri::parseAbsolute(server.url(path)), std::nullopt);
        auto cell = std::make_shared<ExclusiveCell<HttpReplyType>>();
        queueRequestItem(queue, RequestItemType{absolute, request, cell, RefType{}, nullptr, std::move(page)});
        return cell;
    };
    testsupport::StdoutCapture capture;
    auto earlierPage = std::make_shared<ExchangeBudget>();
    auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(700ms);
    ReplyCell stalled = ask("/stalled");
    ReplyCell behind = ask("/behind", earlierPage);
    try {
        awaitReply(behind);
        ADD_FAILURE() << "the request behind the stall was answered";
    } catch (const StreamError& e) {
        EXPECT_EQ(e.kind(), StreamError::Kind::TimedOut);
        EXPECT_STREQ(e.what(), "no complete reply within 1500 ms");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2000ms);

    EXPECT_EQ(awaitReply(ask("/next")).replyBody, server.url("/next"));
    EXPECT_FALSE(stalled->tryRead()) << "the next request waited for the stalled one";
    EXPECT_EQ(server.requests().back().connection, 1);
    EXPECT_THROW(awaitReply(stalled), StreamError);
    std::size_t behindWritten = 0;
    for (const auto& r : server.requests()) behindWritten += r.target.ends_with("/behind");
    EXPECT_EQ(behindWritten, 1u);
    capture.finish();
}

TEST_F(Manager, AConnectionIdlePastTheReuseLimitIsClosedAtOnce) {
    ConnectionManagerOptions options;
    options.idleLimit = std::chrono::milliseconds(200);
    start(options);
    EXPECT_EQ(awaitReply(ask("/a")).replyBody, server.url("/a"));
    // Nobody asks again: the manager lets the connection go by itself.
    EXPECT_TRUE(server.waitForEndedConnections(1));
    EXPECT_EQ(awaitReply(ask("/b")).replyBody, server.url("/b"));
    EXPECT_EQ(server.requests().back().connection, 1);
}

TEST_F(Manager, AnExpectationFailedReplyIsFinalAndNotSentAgain) {
    handler = [](const RecordedRequest& r) {
        if (r.method == "POST") return ScriptedReply::raw(replyWithLength(417, "no"));
        return ScriptedReply::raw(replyWithLength(200, "after"));
    };
    start();
    ReplyCell post = ask("/form.php", FormParameters{{"a", "1"}});
    ReplyCell get = ask("/later.php");
    HttpReplyRecord refused = awaitReply(post);
    EXPECT_EQ(refused.replyCode, (StatusCode{4, 1, 7}));
    EXPECT_EQ(refused.replyBody, "no");
    EXPECT_EQ(awaitReply(get).replyBody, "after");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(ManagerWithoutServer, EveryRequestFailsWhenTheServerCannotBeReached) {
    int closedPort;
    {
        testsupport::LoopbackListener listener;
        closedPort = listener.port();
    }
    for (const std::string& base : {"http://127.0.0.1:" + std::to_string(closedPort) + "/", std::string("no url")}) {
        SCOPED_TRACE(base);
        RequestQueue q = connectionManager(base);
        auto [absolute, request] =
            mkRequest("agent", std::nullopt, *Uri::parseAbsolute("http://127.0.0.1/x"), std::nullopt);
        std::vector<ReplyCell> cells;
        for (int i = 0; i < 3; ++i)
            cells.push_back(queueRequest(q, absolute, request, RefType{}));
        for (auto& cell : cells)
            EXPECT_ANY_THROW(awaitReply(cell));
    }
}

TEST(ManagerUnderLoad, LargePipelinedTrafficInBothDirectionsDoesNotStall) {
    // Far more than the (small) socket buffers hold in either direction:
    // the requests' writer blocks on a full connection while the reader must
    // keep reading replies; over TLS the two share one TLS session.
    constexpr int smallBuffer = 32 * 1024;
    const std::string big(512 * 1024, 'x');
    auto& certificates = testsupport::TestCertificates::shared();
    testsupport::ScopedEnv trust("SSL_CERT_FILE", certificates.caFile().c_str());
    for (bool overTls : {false, true}) {
        SCOPED_TRACE(overTls ? "over TLS" : "plain");
        std::optional<testsupport::TlsServerConfig> tls;
        if (overTls) tls = testsupport::TlsServerConfig{certificates.localhost.certificateFile, certificates.localhost.keyFile};
        ScriptedServer server(
            [&](const RecordedRequest& r) { return ScriptedReply::raw(replyWithLength(200, r.body + big)); },
            testsupport::ServerOptions{0, tls, smallBuffer});
        ConnectionManagerOptions options;
        if (!overTls) {
            options.opener = [](const std::string& url, std::chrono::milliseconds limit) {
                auto stream = openTCPConnection(url, limit);
                int bytes = smallBuffer;
                setsockopt(stream->socket(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
                setsockopt(stream->socket(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
                return stream;
            };
        }
        RequestQueue queue = connectionManager(server.url("/"), options);
        std::vector<ReplyCell> cells;
        for (int i = 0; i < 24; ++i) {
            auto [absolute, request] = mkRequest("agent", std::nullopt, *Uri::parseAbsolute(server.url("/upload.php")),
                                                 FormParameters{{"n", std::to_string(i)}, {"data", big}});
            cells.push_back(queueRequest(queue, absolute, request, RefType{}));
        }
        for (int i = 0; i < 24; ++i) {
            HttpReplyRecord reply = awaitReply(cells[i]);
            EXPECT_EQ(reply.replyBody.substr(0, reply.replyBody.find('&')), "n=" + std::to_string(i));
            EXPECT_EQ(reply.replyBody.size(), formEncode({{"n", std::to_string(i)}, {"data", big}}).size() + big.size());
        }
        EXPECT_EQ(server.connections().size(), 1u);
    }
}

}  // namespace
}  // namespace KoL
