#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "http/StreamError.h"
#include "base/Threads.h"
#include "proxy/ProxyFixture.h"
#include "proxy/ProxyServer.h"
#include "proxy/Response.h"
#include "support/Process.h"
#include "support/Sockets.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using proxytest::eventually;
using testsupport::ScopedEnv;

const std::string loadingAnswer =
    "HTTP/1.1 503 \r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "Cache-Control: no-cache\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "\r\n"
    "Error: Wendgate is still loading data files. Try again in a minute.";
const std::string livenessAnswer =
    "HTTP/1.1 200 \r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "Cache-Control: no-cache\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "\r\n"
    "Wendgate is alive.";

using proxytest::talk;

// The Host header names the loopback address because a foreign host gets a 403 instead of a page.
// The call returns only when the server closes the connection.
std::string get(int port, const std::string& path) {
    return talk(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
}

using proxytest::Gate;

// The port is recorded by whichever thread runs the data step while the test thread reads the
// list, so both sides take the mutex.
struct Launches {
    std::mutex mutex;
    std::vector<int> ports;
    void record(int port) {
        std::lock_guard lock(mutex);
        ports.push_back(port);
    }
    std::vector<int> seen() {
        std::lock_guard lock(mutex);
        // The copy is made while the lock is held, so the caller can compare it even if another
        // launch is recorded meanwhile.
        return ports;
    }
};

class ProxyServerTest : public proxytest::PrivateDirectories {
protected:
    ScopedEnv server{"WENDGATE_SERVER", "http://game.test/"};
    ScopedEnv noProxy{"WENDGATE_USE_PROXY_SERVER", nullptr};
    // Exactly "0" is the value that suppresses the launch, so the server tests expect an empty
    // launch record.
    ScopedEnv noBrowser{"WENDGATE_LAUNCH_BROWSER", "0"};
    Gate dataStep;
    Gate pageHandler;
    std::shared_ptr<Launches> launches = std::make_shared<Launches>();
    // The number of connection managers that still have to fail. With the initial 0 the countdown
    // goes 0, -1, -2 and never meets the failing values 2 and 1.
    std::shared_ptr<std::atomic<int>> failManagers = std::make_shared<std::atomic<int>>(0);

    // Each call builds new parts, but the lambdas capture copies of the shared pointers, so they
    // all work on the gates and counters of this fixture. The time limits and the thread starter
    // are copied as they stand at the call.
    ServerParts parts() {
        ServerParts parts;
        parts.requestHandler = [gate = pageHandler](const KoL::Uri& uri, const KoL::OptFormParameters&,
                                                    const KoL::RefType&) {
            if (uri.path == "/blocked.php") gate.pass();
            return makeResponse("page " + uri.toString(), {});
        };
        // This builder adds no headers, so a chat answer has a bare head and can be told from a
        // page answer, which carries Content-Type and Cache-Control.
        parts.chatHandler = [](const KoL::Uri& uri, const KoL::OptFormParameters&, const KoL::RefType&) {
            return makeResponseWithHeaders("chat " + uri.toString(), {});
        };
        // The first managers fail: with an I/O failure, then with another.
        parts.connectionManager = [fail = failManagers](const std::string&) -> KoL::RequestQueue {
            // The decrement yields the old value. With failManagers at 2 the first call sees 2 and
            // throws a UserError, the second sees 1 and throws an InternalError, and the third
            // sees 0 and succeeds.
            int n = (*fail)--;
            if (n == 2) throw KoL::UserError("cannot reach the game");
            if (n == 1) throw KoL::InternalError("manager broke");
            return nullptr;
        };
        // The data step does nothing but wait, so a test decides when the loading phase ends by
        // opening dataStep.
        parts.updateDataFiles = [gate = dataStep] { gate.pass(); };
        parts.launchBrowser = [launches = launches](int port) { launches->record(port); };
        parts.browserTimeLimits = browserTimeLimits;
        parts.startThread = startThread;
        return parts;
    }
    KoL::BrowserTimeLimits browserTimeLimits;
    KoL::ThreadStarter startThread = KoL::startThread;

    // The gate must be open before the wait, or the flag would never be set and eventually() would
    // run into its time limit. A failed ASSERT here returns from this helper only; the calling
    // test goes on.
    void startServing() {
        dataStep.open();
        start();
        ASSERT_TRUE(eventually([&] { return started.dataFilesLoaded->load(); }));
    }

    // Start-up on a free port with the accept loop in a thread of its own;
    // the loop ends when the test shuts the listener down.
    StartedServer started;
    KoL::Waiter<KoL::Unit> acceptLoop;
    void start(const std::function<void(const StartedServer&)>& beforeData = {}) { start(parts(), beforeData); }
    void start(const ServerParts& with, const std::function<void(const StartedServer&)>& beforeData) {
        started = startProxyServer(with, 0, beforeData);
        acceptLoop = KoL::forkWaiter([server = started] {
            acceptConnections(server);
            return KoL::Unit{};
        });
    }
    void TearDown() override {
        dataStep.open();
        pageHandler.open();
        if (acceptLoop) {
            ::shutdown(started.listener, SHUT_RDWR);
            EXPECT_THROW(acceptLoop(), KoL::StreamError);
            ::close(started.listener);
        }
        PrivateDirectories::TearDown();
    }
};

// The data gate stays closed for the first half, which holds the server in its loading phase for
// as long as the test needs.
TEST_F(ProxyServerTest, EveryConnectionGetsTheLoadingAnswerUntilTheDataStepHasRun) {
    start();
    EXPECT_EQ(get(started.port, "/wendgate-test"), loadingAnswer);
    EXPECT_EQ(get(started.port, "/main.php"), loadingAnswer);
    // A request that is no HTTP gets the same answer, so during loading the reply does not depend
    // on whether the request can be parsed.
    EXPECT_EQ(talk(started.port, "GARBAGE\r\n\r\n"), loadingAnswer);
    // The answer comes only once the request is read whole.
    EXPECT_EQ(talk(started.port, "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nabcde"),
              loadingAnswer);
    // Rules out that the answers above came from a server that had already finished loading.
    EXPECT_FALSE(started.dataFilesLoaded->load());

    dataStep.open();
    EXPECT_TRUE(eventually([&] { return started.dataFilesLoaded->load(); }));
    EXPECT_EQ(get(started.port, "/wendgate-test"), livenessAnswer);
    EXPECT_TRUE(launches->seen().empty());
}

TEST_F(ProxyServerTest, ChatRequestIsAnsweredWhileAPageJobIsBlocked) {
    dataStep.open();
    start();
    ASSERT_TRUE(eventually([&] { return started.dataFilesLoaded->load(); }));
    auto blocked = KoL::forkWaiter([port = started.port] { return get(port, "/blocked.php"); });
    // The page gate opens only after this line. If the chat job had to wait for the blocked page
    // job, this call would not return.
    EXPECT_EQ(get(started.port, "/submitnewchat.php?graf=hi"), "HTTP/1.1 200 \r\n\r\nchat /submitnewchat.php?graf=hi");
    pageHandler.open();
    // The waiter hands back what get() returned in the other thread, so the page held up by the
    // gate must still arrive complete.
    EXPECT_EQ(blocked(),
              "HTTP/1.1 200 \r\nContent-Type: text/html; charset=UTF-8\r\nCache-Control: no-cache\r\n\r\n"
              "page /blocked.php");
}

TEST_F(ProxyServerTest, ConnectionFailuresArePrintedByKindAndTheServerGoesOn) {
    dataStep.open();
    *failManagers = 2;
    start();
    ASSERT_TRUE(eventually([&] { return started.dataFilesLoaded->load(); }));
    // The capture starts after loading has finished, so the exact comparison below covers just
    // what these requests print.
    testsupport::StdoutCapture capture;
    // The two failing managers cost their own connection alone: it closes without a byte, and the
    // next request is tried afresh.
    EXPECT_EQ(get(started.port, "/main.php"), "");
    EXPECT_EQ(get(started.port, "/main.php"), "");
    EXPECT_NE(get(started.port, "/main.php").find("page /main.php"), std::string::npos);
    // The UserError is printed with the label IO and the InternalError with the label Some, in the
    // order in which the managers failed.
    EXPECT_EQ(capture.finish(),
              "proxyError IO: user error (cannot reach the game)\n"
              "proxyError Some: InternalError \"manager broke\"\n");
}

// The status line of an answer.
std::string statusOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Each case goes over a connection of its own, and an ordinary page request at the end shows that
// the server still works. The sizes lie clearly beyond the limits: 70000 bytes of path against
// 65536, and a declared body of 100000000 bytes against 67108864. For the latter just three bytes
// are sent, so the 413 rests on Content-Length.
TEST_F(ProxyServerTest, RequestsOfAFormOrSizeNotTakenAreAnsweredAndNeverReachAHandler) {
    startServing();
    const std::string host = "Host: 127.0.0.1\r\n";
    struct Case {
        const char* what;
        std::string request;
        std::string status;  // empty: no answer at all
    } cases[] = {
        {"a target of another scheme", "GET a:http://evil.example/x HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 "},
        {"a target that is no path", "GET x:: HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 "},
        {"a relative target", "GET main.php HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 "},
        {"a head above 64 KiB", "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 431 "},
        {"a body above 64 MiB", "POST /x HTTP/1.1\r\n" + host + "Content-Length: 100000000\r\n\r\nabc",
         "HTTP/1.1 413 "},
        // Cut off by the browser: nothing is relayed, nothing answered.
        {"a body cut short", "POST /x HTTP/1.1\r\n" + host + "Content-Length: 20\r\n\r\nwhich=1&quant", ""},
    };
    // The capture keeps what the server prints about these requests out of the test output; its
    // text is not compared.
    testsupport::StdoutCapture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int socket = testsupport::connectToLoopback(started.port);
        // After the request the sending side is shut. The short body, 13 of the 20 declared bytes,
        // therefore ends at once and does not have to wait for the browser time limit.
        testsupport::writeAll(socket, c.request);
        ::shutdown(socket, SHUT_WR);
        // For an empty answer find() gives npos and statusOf returns the empty string, which
        // matches the empty status of the last case.
        EXPECT_EQ(statusOf(testsupport::readAll(socket)), c.status);
        ::close(socket);
    }
    // None of them reached the page handler: the next page is the first.
    EXPECT_NE(get(started.port, "/main.php").find("page /main.php"), std::string::npos);
    capture.finish();
}

// The declared 500000000 bytes are also above the body limit, so a 403 instead of a 413 shows that
// the host is checked before the size.
TEST_F(ProxyServerTest, AForeignHostIsRefusedBeforeItsBodyIsRead) {
    startServing();
    int socket = testsupport::connectToLoopback(started.port);
    // The body never comes; the answer must not wait for it.
    testsupport::writeAll(socket, "POST /x HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 500000000\r\n\r\n");
    // If no answer comes, recv fails after 60 seconds and ASSERT_GT reports it; without the limit
    // the test would hang.
    timeval limit{60, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The zeroed buffer and the read of at most 63 bytes leave a terminating zero, so the buffer
    // can be passed on as a string.
    char buffer[64] = {};
    ssize_t got = ::recv(socket, buffer, sizeof buffer - 1, 0);
    ::close(socket);
    ASSERT_GT(got, 0);
    EXPECT_EQ(statusOf(buffer), "HTTP/1.1 403 ");
}

TEST_F(ProxyServerTest, ABrowserThatStallsIsLetGoAfterItsTimeLimit) {
    // Set before startServing(), because the parts take their copy there. The short limits keep
    // the two stalled requests below from slowing the test.
    browserTimeLimits = {std::chrono::milliseconds(200), std::chrono::milliseconds(200), std::chrono::milliseconds(200)};
    startServing();
    testsupport::StdoutCapture capture;
    // The first request stalls inside its head, the second inside its body with 2 of 9 bytes sent,
    // so both phases of reading are shown to be limited.
    for (const std::string& stalled : {std::string("GET /main.php HT"),
                                       std::string("POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 9\r\n\r\nab")}) {
        SCOPED_TRACE(stalled);
        int socket = testsupport::connectToLoopback(started.port);
        testsupport::writeAll(socket, stalled);
        // The browser never finishes and never closes: the server does.
        EXPECT_EQ(testsupport::readAll(socket), "");
        ::close(socket);
    }
    EXPECT_NE(get(started.port, "/main.php").find("page /main.php"), std::string::npos);
    EXPECT_EQ(capture.finish(), "recverror ErrorMisc \"recv: no data within the time limit\"\n"
                                "recverror ErrorMisc \"recv: no data within the time limit\"\n");

    // A browser that has its answer but never closes: the drain after the
    // answer ends by itself, and the server closes.
    int socket = testsupport::connectToLoopback(started.port);
    // Must exceed the 200 ms set above by far. If the server kept the connection open, recv would
    // return -1 after ten seconds, whereas an orderly close gives 0.
    timeval limit{10, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    testsupport::writeAll(socket, "GET /wendgate-test HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string received;
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(socket, buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<std::size_t>(got));
    EXPECT_EQ(got, 0) << "the server kept the connection open";
    EXPECT_EQ(received, livenessAnswer);
    ::close(socket);
}

// A connection is served by the thread that accepted it; a thread that
// cannot be started is the one that would have waited in accept meanwhile,
// which costs no connection, or a chat job's, which costs that job.
TEST_F(ProxyServerTest, AThreadThatCannotStartCostsOnlyItsChatJob) {
    // The thread to accept beside the first connection's, and the thread of
    // the first chat job (the third start), cannot be made.
    auto starts = std::make_shared<std::atomic<int>>(0);
    // The increment yields the new value, so the first start has number 1. The counter is atomic
    // because starts may come from different server threads, and the error thrown is the one
    // std::thread itself uses when the system has no thread to give.
    startThread = [starts](std::function<void()> body) {
        int n = ++*starts;
        if (n == 1 || n == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        KoL::startThread(std::move(body));
    };
    startServing();
    EXPECT_NE(get(started.port, "/main.php").find("page /main.php"), std::string::npos);
    // The failed start is answered with a 500 on the chat connection; the same path succeeds on
    // the next request, when the starter works again.
    EXPECT_EQ(statusOf(get(started.port, "/newchatmessages.php")), "HTTP/1.1 500 ");
    EXPECT_EQ(get(started.port, "/newchatmessages.php"), "HTTP/1.1 200 \r\n\r\nchat /newchatmessages.php");
    EXPECT_NE(get(started.port, "/main.php").find("page /main.php"), std::string::npos);
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardLimit) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlim_t low = std::min<rlim_t>(before.rlim_max, 512);
    // Just the soft limit is lowered. An unprivileged process could not raise a lowered hard limit
    // again, and the whole test process would keep it.
    rlimit lowered{low, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    raiseOpenFileLimit();
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    // The limits belong to the process, so they are restored before the comparisons and later
    // tests start with the original values.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
}

TEST_F(ProxyServerTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfEndingIt) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers test whether memory is readable through a pipe, which
    // fails with no descriptor left: their checks report false faults then.
    GTEST_SKIP() << "needs every descriptor, which the sanitizers' own checks cannot spare";
#endif
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    startServing();
    testsupport::StdoutCapture capture;  // the recverror lines of the idle connections
    // The browsers' sockets exist before the limit is lowered to what is
    // open, so their connections wait for an accept that has no descriptor
    // left.
    std::vector<int> browsers;
    for (int i = 0; i < 20; ++i) browsers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int open = 0;
    // Finds one more than the highest open descriptor. With 0 to 9 and 12 open the result is 13,
    // and a soft limit of 13 allows no number above 12.
    for (int fd = 0; fd < 65536 && fd < static_cast<int>(before.rlim_cur); ++fd) open = fcntl(fd, F_GETFD) != -1 ? fd + 1 : open;
    rlimit tight{static_cast<rlim_t>(open), before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Gaps below the limit, such as 10 and 11 in that example, could still serve an accept, so
    // they are filled until open() fails.
    std::vector<int> fillers;  // every free descriptor below the limit
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(started.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes these connections through the listen queue, so connect succeeds before
    // the server has accepted any of them.
    for (int socket : browsers) EXPECT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Gives the accept loop time to run into the missing descriptors while they are all taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int fd : fillers) ::close(fd);
    for (int socket : browsers) ::close(socket);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    // A loop that had ended would leave this connection unanswered.
    int socket = testsupport::connectToLoopback(started.port);
    timeval limit{60, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    testsupport::writeAll(socket, "GET /wendgate-test HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(testsupport::readAll(socket), livenessAnswer);
    ::close(socket);
    capture.finish();
}

TEST_F(ProxyServerTest, WhatStartUpPrintsBeforeTheDataThreadComesBeforeItsLines) {
    // The data step prints at once; the start line, printed by a hook that
    // takes its time, still comes first and names the bound port.
    ServerParts p = parts();
    p.updateDataFiles = [] { KoL::printLine("data step"); };
    testsupport::StdoutCapture capture;
    start(p, [](const StartedServer& server) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        KoL::printLine("start line " + std::to_string(server.port));
    });
    ASSERT_TRUE(eventually([&] { return started.dataFilesLoaded->load(); }));
    EXPECT_EQ(capture.finish(), "start line " + std::to_string(started.port) + "\ndata step\n");
}

// runDataThread is called on the test's own thread, so its results are there when it returns and
// no polling is needed. An empty value, "00" and " 0" all count as permission to launch.
TEST_F(ProxyServerTest, DataThreadOpensTheBrowserUnlessTheSettingIsExactlyZero) {
    struct Case {
        const char* value;
        bool launches;
    } cases[] = {{nullptr, true}, {"", true}, {"00", true}, {" 0", true}, {"1", true}, {"0", false}};
    for (const auto& c : cases) {
        // Replaces the "0" of the fixture for one round of the loop.
        ScopedEnv setting("WENDGATE_LAUNCH_BROWSER", c.value);
        auto seen = std::make_shared<Launches>();
        ServerParts p = parts();
        // The fixture's data step waits on a gate that nothing opens here, so it has to be
        // replaced or the call would block.
        p.updateDataFiles = [] {};
        p.launchBrowser = [seen](int port) { seen->record(port); };
        auto flag = std::make_shared<std::atomic<bool>>(false);
        runDataThread(p, flag, 18555);
        EXPECT_TRUE(flag->load());
        EXPECT_EQ(seen->seen(), c.launches ? std::vector<int>{18555} : std::vector<int>{})
            << (c.value ? c.value : "(unset)");
    }
}

TEST_F(ProxyServerTest, FailuresOfTheDataStepAndTheLaunchArePrintedAndTheFlagIsSetAnyway) {
    // The setting is removed because the fixture's "0" would keep the launch, and with it the
    // second failure, from happening.
    ScopedEnv setting("WENDGATE_LAUNCH_BROWSER", nullptr);
    ServerParts p = parts();
    p.updateDataFiles = [] { throw KoL::UserError("cache/data cannot be written"); };
    p.launchBrowser = [](int) { throw KoL::UserError("no browser"); };
    auto flag = std::make_shared<std::atomic<bool>>(false);
    testsupport::StdoutCapture capture;
    runDataThread(p, flag, 18555);
    // The order of the lines also shows that the data step runs before the launch, and that its
    // failure does not prevent the launch.
    EXPECT_EQ(capture.finish(),
              "Error while updating data files: user error (cache/data cannot be written)\n"
              "Could not open the browser: user error (no browser)\n");
    // Without the flag the server would go on giving the loading answer for good.
    EXPECT_TRUE(flag->load());
}

TEST(ListeningSocket, LoopbackOnlyWithAddressReuseAndABusyPortFails) {
    int listener = openListeningSocket(0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // Port 0 was asked for, so the port really bound has to be read back; it comes in network byte
    // order.
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
    int reuse = 0, keepAlive = 0;
    socklen_t size = sizeof reuse;
    getsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, &size);
    getsockopt(listener, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &size);
    EXPECT_TRUE(reuse);
    EXPECT_TRUE(keepAlive);

    int port = ntohs(bound.sin_port);
    try {
        // Address reuse does not let a second socket bind the port while the first one listens on
        // it, so this call has to throw.
        openListeningSocket(port);
        ADD_FAILURE() << "a second listener on the same port";
    } catch (const KoL::StreamError& e) {
        EXPECT_EQ(std::string(e.what()), "bind: Address already in use");
    }
    ::close(listener);
    // These are the nearest values outside 0 to 65535. Cut to 16 bits, 65536 would become 0 and
    // quietly bind some free port, so it is refused as a UserError.
    EXPECT_THROW(openListeningSocket(65536), KoL::UserError);
    EXPECT_THROW(openListeningSocket(-1), KoL::UserError);
}

}  // namespace
}  // namespace wendgate
