/*
 * Tests that the stop waits for the log writer's queue and the database actors' queues to empty,
 * and gives up at its time limit when one of them does not. A gate shared by the tests' queued
 * actions holds a queue busy for as long as a test needs, and actors take part in the wait through
 * the table they are registered in. The log writer must be started and the work queued before the
 * drain is called. The last test holds a database with a second SQLite connection instead of the
 * gate, to see the lost writes counted.
 */
#include "proxy/OrderlyStop.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/TextLog.h"
#include "base/Threads.h"
#include "base/Waiter.h"
#include "proxy/LogThreads.h"
#include "base/Util.h"
#include "proxy/ProxyFixture.h"
#include "support/Process.h"

namespace wendgate {
namespace {

using namespace std::chrono_literals;
using proxytest::Gate;
using proxytest::readFile;

class OrderlyStop : public proxytest::PrivateDirectories {
protected:
    Gate gate;
    KoL::LogChannel logChannel = std::make_shared<KoL::Channel<KoL::LogAction>>();
    DatabaseTable databases = newDatabaseTable();

    void TearDown() override {
        // Actions still blocked on the gate are let go first, so that their threads do not stay
        // stuck after a test that left it closed.
        gate.open();
        PrivateDirectories::TearDown();
    }

    DatabaseChannel openActor(const std::string& name) {
        sqlite3* db = nullptr;
        // EXPECT and not ASSERT: an ASSERT returns without a value, which a method with a result
        // cannot do.
        EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        DatabaseChannel channel = startDatabaseActor(db);
        // The drain learns of an actor through this table; one that was started but not entered
        // here would not be waited for.
        databases->with([&](std::map<std::string, DatabaseChannel>& actors) { actors.emplace(name, channel); });
        return channel;
    }
};

TEST_F(OrderlyStop, WaitsUntilTheLinesAndTheDatabaseWorkQueuedBeforeItAreWritten) {
    startLogWriter(logChannel);
    // Both queues are busy when the stop comes, with work waiting behind.
    logChannel->write([gate = gate] { gate.pass(); });
    logChannel->write(TextLogLine{"files-downloaded.txt", "first"});
    logChannel->write(TextLogLine{"files-downloaded.txt", "second"});
    auto actor = openActor("character-x.state.sqlite3");
    // Shared with the queued work, which may outlive this test's body if the drain gives up.
    auto rowsWritten = std::make_shared<std::atomic<int>>(0);
    queueDatabaseWork(actor, [gate = gate](sqlite3*) { gate.pass(); });
    for (int i = 0; i < 3; ++i) queueDatabaseWork(actor, [rowsWritten](sqlite3*) { ++*rowsWritten; });

    // Runs in another thread because it blocks until the gate opens, and this thread has to open
    // it.
    auto drained = KoL::forkWaiter([this] { return drainQueues({logChannel, {databases}}, 60s); });
    // Time for a writer that ignored the gate to show itself: the file would exist by the check
    // below.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(std::filesystem::exists("files-downloaded.txt"));
    gate.open();
    EXPECT_TRUE(drained());
    EXPECT_EQ(readFile("files-downloaded.txt"), "first\nsecond\n");
    EXPECT_EQ(rowsWritten->load(), 3);
}

TEST_F(OrderlyStop, AQueueThatDoesNotDrainEndsTheWaitAtTheLimit) {
    startLogWriter(logChannel);
    auto stuck = openActor("stuck.ascension-log.sqlite3");
    openActor("idle.ascension-log.sqlite3");
    queueDatabaseWork(stuck, [gate = gate](sqlite3*) { gate.pass(); });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(drainQueues({logChannel, {databases}}, 200ms));
    auto waited = std::chrono::steady_clock::now() - start;
    // Both bounds count: a drain that gave up early would lose work, and one that ignored its
    // limit would hang the program's end.
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 30s);
    // A stuck actor whose queue is full: the stop still ends at its limit.
    KoL::forkThread([stuck] {
        // Twice the capacity fills the queue however many items the actor has already taken. The
        // surplus blocks this forked thread, not the test, until the gate opens.
        for (std::size_t i = 0; i < 2 * databaseQueueCapacity; ++i) queueDatabaseWork(stuck, [](sqlite3*) {});
    });
    std::this_thread::sleep_for(50ms);
    auto stopped = std::make_shared<KoL::OneShot<bool>>();
    // Forked so that a stop that hangs fails the wait below instead of holding the test run.
    KoL::forkThread([this, stopped] { stopped->set(drainQueues({logChannel, {databases}}, 200ms)); });
    ASSERT_TRUE(stopped->waitFor(30s)) << "the stop waited for room in a full queue";
    EXPECT_FALSE(stopped->wait());
    // Nothing started yet: nothing to wait for.
    EXPECT_TRUE(drainQueues({}, 1s));
}

TEST_F(OrderlyStop, SaysHowManyWritesOfADatabaseAnotherProgramHoldsAreLost) {
    startLogWriter(logChannel);
    const std::string path = workDir.file("held.ascension-log.sqlite3");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    KoL::doDbQuery_(db, "CREATE TABLE t(v TEXT)", {});
    // A locked write gives up after 50 ms, well within the 300 ms of the drain below.
    sqlite3_busy_timeout(db, 50);
    DatabaseChannel held = startDatabaseActor(db);
    databases->with([&](std::map<std::string, DatabaseChannel>& actors) {
        actors.emplace("held.ascension-log.sqlite3", held);
    });
    openActor("idle.ascension-log.sqlite3");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // An exclusive transaction on a second connection keeps the actor's inserts from getting their
    // lock.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    testsupport::StdoutCapture out;
    for (int i = 0; i < 3; ++i)
        queueDatabaseWork(held, [](sqlite3* db) { KoL::doDbQuery_(db, "INSERT INTO t VALUES ('row')", {}); });
    EXPECT_FALSE(drainQueues({logChannel, {databases}}, 300ms));
    std::string printed = out.finish();
    // The leading line break checks that the message starts on a line of its own. All three
    // inserts count as lost, including one the actor has already begun to try.
    EXPECT_NE(printed.find("\n3 queued database writes for held.ascension-log.sqlite3 are not written and lost "
                           "(is it locked by another program?).\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("idle.ascension-log.sqlite3"), std::string::npos) << printed;
    // Once it lets go they are written after all (the program would have ended).
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(drainQueues({logChannel, {databases}}, 60s));
}

}  // namespace
}  // namespace wendgate
