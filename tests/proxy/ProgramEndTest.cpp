// A program whose server fails after start ends as a stop signal ends it:
// the rows and lines queued by then are written first, and the status says
// it failed.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "proxy/ProgramEntry.h"
#include "proxy/ProxyFixture.h"
#include "proxy/Response.h"
#include "proxy/WendgateProcess.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The descriptor of this process's one listening TCP socket, once there is one.
std::optional<int> listeningSocket() {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(entry.path().filename().c_str());
        int listening = 0;
        socklen_t length = sizeof listening;
        sockaddr_in address{};
        socklen_t addressLength = sizeof address;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) == 0 &&
            address.sin_family == AF_INET)
            return fd;
    }
    return std::nullopt;
}

int portOf(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Run only as the child of the test below: the server with stand-in parts,
// whose page queues a slow write on the log database; once the page is
// answered the listening socket is shut down under the accept loop.
TEST(ProgramEndChild, DISABLED_TheAcceptLoopFailsWithARowQueued) {
    if (!std::getenv("WENDGATE_DIRECTORY")) GTEST_SKIP();
    ServerParts parts;
    parts.requestHandler = [](const KoL::Uri&, const KoL::OptFormParameters&, const KoL::RefType& ref) {
        KoL::sessionDataOf(ref).withLogDb("Tester", 1, [](sqlite3* db) {
            std::this_thread::sleep_for(1500ms);
            sqlite3_exec(db, "CREATE TABLE queued(what TEXT); INSERT INTO queued VALUES('the row')", nullptr, nullptr,
                         nullptr);
        });
        return makeResponse("page", {});
    };
    parts.chatHandler = parts.requestHandler;
    parts.connectionManager = [](const std::string&) -> KoL::RequestQueue { return nullptr; };
    parts.updateDataFiles = [] {};
    parts.launchBrowser = [](int) {};
    std::thread([] {
        std::optional<int> listener;
        ASSERT_TRUE(proxytest::eventually([&] { return (listener = listeningSocket()).has_value(); }));
        int port = portOf(*listener);
        ASSERT_TRUE(proxytest::eventually([&] { return proxytest::answersLiveness(port); }));
        std::string answer = proxytest::talk(port, "GET /main.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::printf("child: the page was answered: %d\n", answer.ends_with("page"));
        ::shutdown(*listener, SHUT_RDWR);
    }).detach();
    runProgram(parts);
}

TEST(ProgramEnd, AFailingAcceptLoopWritesTheQueuedRowsAndEndsWithStatus1) {
    testsupport::TempDir workDir;
    testsupport::TempDir dataDir;
    proxytest::installFixtureScripts(workDir.path());
    testsupport::ChildProcess child({fs::read_symlink("/proc/self/exe").string(),
                                     "--gtest_filter=ProgramEndChild.DISABLED_TheAcceptLoopFailsWithARowQueued",
                                     "--gtest_also_run_disabled_tests"},
                                    {{"WENDGATE_DIRECTORY", dataDir.path()},
                                     {"WENDGATE_PORT", "0"},
                                     {"WENDGATE_LAUNCH_BROWSER", "0"},
                                     {"WENDGATE_SERVER", "http://game.test/"},
                                     {"WENDGATE_USE_PROXY_SERVER", std::nullopt}},
                                    workDir.path());
    ASSERT_EQ(child.waitForExit(120s), 1) << child.output() << child.errors();
    std::string output = child.output();
    EXPECT_NE(output.find("child: the page was answered: 1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("mainError: "), std::string::npos) << output;
    EXPECT_TRUE(output.ends_with("Done! (main finished)\n")) << output;

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dataDir.path() + "/logs/raw/Tester-1.ascension-log.sqlite3").c_str(), &db,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    std::string rows;
    sqlite3_exec(
        db, "SELECT what FROM queued",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += std::string(values[0]) + ";";
            return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(rows, "the row;");
}

}  // namespace
}  // namespace wendgate
