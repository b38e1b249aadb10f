// Database actors that have nothing to do close their file and end; the next
// action opens the file again, and no action queued meanwhile is lost.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/Util.h"
#include "proxy/ProxyFixture.h"
#include "proxy/ServerState.h"
#include "state/PageLoadLog.h"
#include "support/Process.h"

namespace wendgate {
namespace {

using namespace std::chrono_literals;
using proxytest::eventually;

const char* const logFile = "Alice-12.ascension-log.sqlite3";

// How many of the process's descriptors name the file.
int descriptorsOf(const std::string& path) {
    int count = 0;
    std::error_code ignored;
    // The links in /proc/self/fd hold resolved paths, so the given path is resolved too before
    // comparing. The match is exact: a write-ahead log beside the database has a longer name and
    // isn't counted.
    std::filesystem::path file = std::filesystem::canonical(path, ignored);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored))
        count += std::filesystem::read_symlink(entry.path(), ignored) == file;
    return count;
}

KoL::DatabaseAction insertRow(std::string requested) {
    return [requested = std::move(requested)](sqlite3* db) {
        KoL::doDbQuery_(db, "INSERT INTO pageloads(time, statusbefore, sessionid, requestedurl) VALUES (?, ?, ?, ?)",
                        {"t", "{}", "s", requested});
    };
}

std::size_t rowsIn(const std::string& path) {
    auto result = testsupport::runProcess({"sqlite3", path, "SELECT count(*) FROM pageloads;"});
    return std::stoul(result.output);
}

class DatabaseIdle : public proxytest::PrivateDirectories {
protected:
    std::string logPath() const { return dataDir.path() + "/logs/raw/" + logFile; }
};

TEST_F(DatabaseIdle, AnIdleActorClosesItsFileAndTheNextActionOpensItAgain) {
    // The quiet time must be long enough for the count below to find the file still open, and
    // short enough for eventually to see it closed.
    ServerState server = newServerState(50ms);
    testsupport::StdoutCapture out;
    server.logDatabaseRunner(logFile, insertRow("/first.php"))();
    EXPECT_EQ(descriptorsOf(logPath()), 1);
    // Leaving the table and closing the file are waited for separately, so the second action can
    // only succeed by opening the file anew.
    ASSERT_TRUE(eventually([&] { return server.logDatabaseTable->read().empty(); }));
    ASSERT_TRUE(eventually([&] { return descriptorsOf(logPath()) == 0; }));

    server.logDatabaseRunner(logFile, insertRow("/second.php"))();
    EXPECT_EQ(out.finish(), std::string("opening log db: ") + logFile + "\nopening log db: " + logFile + "\n");
    EXPECT_EQ(rowsIn(logPath()), 2u);
}

TEST_F(DatabaseIdle, ActionsQueuedWhileTheActorClosesAreAllRun) {
    // An actor that closes after a millisecond of quiet, and writers whose
    // pauses around that time keep meeting it on its way out.
    ServerState server = newServerState(1ms);
    testsupport::StdoutCapture out;
    constexpr int writers = 4, actionsEach = 1000;
    std::atomic<int> ran{0}, failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < actionsEach; ++i) {
                try {
                    // The completion is dropped, so a writer doesn't wait for its action. Only a
                    // failure to queue is caught here; an action queued but lost leaves ran too
                    // low.
                    server.logDatabaseRunner(logFile, [&](sqlite3*) { ++ran; });
                } catch (...) {
                    ++failures;
                }
                // Pauses lie between 0 and 3999 microseconds and differ by writer: for w = 1 they
                // go 571, 1808, 3045, then 4282 % 4000 = 282, landing on either side of the
                // millisecond limit.
                std::this_thread::sleep_for(std::chrono::microseconds((i * 1237 + w * 571) % 4000));
            }
        });
    for (auto& thread : threads) thread.join();
    // All writers have been joined, so nothing more is queued and ran is compared after the last
    // actor has left the table.
    ASSERT_TRUE(eventually([&] { return server.logDatabaseTable->read().empty(); }));
    std::string printed = out.finish();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ran.load(), writers * actionsEach);
    std::size_t openings = 0;
    for (auto at = printed.find("opening log db: "); at != std::string::npos; at = printed.find("opening log db: ", at + 1))
        ++openings;
    // Guards the test itself: without repeated openings, no action would have met a closing actor.
    EXPECT_GT(openings, 2u) << "the actor seldom closed under the writers";
}

}  // namespace
}  // namespace wendgate
