#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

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
    "\r\n"
    "Error: Wendgate is still loading data files. Try again in a minute.";
const std::string livenessAnswer =
    "HTTP/1.1 200 \r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "Cache-Control: no-cache\r\n"
    "\r\n"
    "Wendgate is alive.";

std::string talk(int port, const std::string& request) {
    int socket = testsupport::connectToLoopback(port);
    testsupport::writeAll(socket, request);
    std::string answer = testsupport::readAll(socket);
    ::close(socket);
    return answer;
}

std::string get(int port, const std::string& path) {
    return talk(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
}

// Shared with the threads that pass it, so a test that stops early leaves
// no thread waiting on freed memory.
struct Gate {
    std::shared_ptr<KoL::OneShot<KoL::Unit>> opened = std::make_shared<KoL::OneShot<KoL::Unit>>();
    void open() const { opened->set(KoL::Unit{}); }
    void pass() const { opened->wait(); }
};

struct Launches {
    std::mutex mutex;
    std::vector<int> ports;
    void record(int port) {
        std::lock_guard lock(mutex);
        ports.push_back(port);
    }
    std::vector<int> seen() {
        std::lock_guard lock(mutex);
        return ports;
    }
};

class ProxyServerTest : public proxytest::PrivateDirectories {
protected:
    ScopedEnv server{"WENDGATE_SERVER", "http://game.test/"};
    ScopedEnv noProxy{"WENDGATE_USE_PROXY_SERVER", nullptr};
    ScopedEnv noBrowser{"WENDGATE_LAUNCH_BROWSER", "0"};
    Gate dataStep;
    Gate pageHandler;
    std::shared_ptr<Launches> launches = std::make_shared<Launches>();
    std::shared_ptr<std::atomic<int>> failManagers = std::make_shared<std::atomic<int>>(0);

    ServerParts parts() {
        ServerParts parts;
        parts.requestHandler = [gate = pageHandler](const KoL::Uri& uri, const KoL::OptFormParameters&,
                                                    const KoL::RefType&) {
            if (uri.path == "/blocked.php") gate.pass();
            return makeResponse("page " + uri.toString(), {});
        };
        parts.chatHandler = [](const KoL::Uri& uri, const KoL::OptFormParameters&, const KoL::RefType&) {
            return makeResponseWithHeaders("chat " + uri.toString(), {});
        };
        // The first managers fail: with an I/O failure, then with another.
        parts.connectionManager = [fail = failManagers](const std::string&) -> KoL::RequestQueue {
            int n = (*fail)--;
            if (n == 2) throw KoL::UserError("cannot reach the game");
            if (n == 1) throw KoL::InternalError("manager broke");
            return nullptr;
        };
        parts.updateDataFiles = [gate = dataStep] { gate.pass(); };
        parts.launchBrowser = [launches = launches](int port) { launches->record(port); };
        return parts;
    }

    // Start-up on a free port with the accept loop in a thread of its own;
    // the loop ends when the test shuts the listener down.
    StartedServer started;
    KoL::Waiter<KoL::Unit> acceptLoop;
    void start() {
        started = startProxyServer(parts(), 0);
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

TEST_F(ProxyServerTest, EveryConnectionGetsTheLoadingAnswerUntilTheDataStepHasRun) {
    start();
    EXPECT_EQ(get(started.port, "/wendgate-test"), loadingAnswer);
    EXPECT_EQ(get(started.port, "/main.php"), loadingAnswer);
    EXPECT_EQ(talk(started.port, "GARBAGE\r\n\r\n"), loadingAnswer);
    // The answer comes only once the request is read whole.
    EXPECT_EQ(talk(started.port, "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nabcde"),
              loadingAnswer);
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
    EXPECT_EQ(get(started.port, "/submitnewchat.php?graf=hi"), "HTTP/1.1 200 \r\n\r\nchat /submitnewchat.php?graf=hi");
    pageHandler.open();
    EXPECT_EQ(blocked(),
              "HTTP/1.1 200 \r\nContent-Type: text/html; charset=UTF-8\r\nCache-Control: no-cache\r\n\r\n"
              "page /blocked.php");
}

TEST_F(ProxyServerTest, ConnectionFailuresArePrintedByKindAndTheServerGoesOn) {
    dataStep.open();
    *failManagers = 2;
    start();
    ASSERT_TRUE(eventually([&] { return started.dataFilesLoaded->load(); }));
    testsupport::StdoutCapture capture;
    EXPECT_EQ(get(started.port, "/main.php"), "");
    EXPECT_EQ(get(started.port, "/main.php"), "");
    EXPECT_NE(get(started.port, "/main.php").find("page /main.php"), std::string::npos);
    EXPECT_EQ(capture.finish(),
              "proxyError IO: user error (cannot reach the game)\n"
              "proxyError Some: InternalError \"manager broke\"\n");
}

TEST_F(ProxyServerTest, DataThreadOpensTheBrowserUnlessTheSettingIsExactlyZero) {
    struct Case {
        const char* value;
        bool launches;
    } cases[] = {{nullptr, true}, {"", true}, {"00", true}, {" 0", true}, {"1", true}, {"0", false}};
    for (const auto& c : cases) {
        ScopedEnv setting("WENDGATE_LAUNCH_BROWSER", c.value);
        auto seen = std::make_shared<Launches>();
        ServerParts p = parts();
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
    ScopedEnv setting("WENDGATE_LAUNCH_BROWSER", nullptr);
    ServerParts p = parts();
    p.updateDataFiles = [] { throw KoL::UserError("cache/data cannot be written"); };
    p.launchBrowser = [](int) { throw KoL::UserError("no browser"); };
    auto flag = std::make_shared<std::atomic<bool>>(false);
    testsupport::StdoutCapture capture;
    runDataThread(p, flag, 18555);
    EXPECT_EQ(capture.finish(),
              "Error while updating data files: user error (cache/data cannot be written)\n"
              "Could not open the browser: user error (no browser)\n");
    EXPECT_TRUE(flag->load());
}

TEST(ListeningSocket, LoopbackOnlyWithAddressReuseAndABusyPortFails) {
    int listener = openListeningSocket(0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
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
        openListeningSocket(port);
        ADD_FAILURE() << "a second listener on the same port";
    } catch (const KoL::StreamError& e) {
        EXPECT_EQ(std::string(e.what()), "bind: Address already in use");
    }
    ::close(listener);
    EXPECT_THROW(openListeningSocket(65536), KoL::UserError);
    EXPECT_THROW(openListeningSocket(-1), KoL::UserError);
}

}  // namespace
}  // namespace wendgate
