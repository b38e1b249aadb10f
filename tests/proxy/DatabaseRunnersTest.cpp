/*
 * Runs the log and state database runners of a fresh server state against real SQLite files in
 * private directories. A runner is given a file name and an action, finds or starts the actor for
 * that file, queues the action there and returns a completion; calling the completion waits for
 * the action and rethrows its failure. The tests therefore call completions before they read what
 * an action wrote, either through captured variables or with the sqlite3 tool as a separate
 * process. Log and state files have separate tables of open actors, and several checks read those
 * tables or the printed opening lines to tell how often a file was opened.
 */
#include "proxy/DatabaseRunners.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Threads.h"
#include "base/Util.h"
#include "base/Waiter.h"
#include "state/PageLoadLog.h"
#include "proxy/ProxyFixture.h"
#include "proxy/ServerState.h"
#include "support/Process.h"

namespace wendgate {
namespace {

const char* const logFile = "Alice-12.ascension-log.sqlite3";
const char* const stateFile = "character-Alice.state.sqlite3";

// Runs SQL on a database file with the sqlite3 tool and returns its output.
std::string sqliteTool(const std::string& path, const std::string& sql) {
    // The tool has a connection of its own, so it sees committed rows only. A nonzero exit marks
    // the test as failed, but the output is still returned.
    auto result = testsupport::runProcess({"sqlite3", path, sql});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return result.output;
}

KoL::DatabaseAction insertRow(std::string requested) {
    // The action owns its string because it runs later on the actor's thread, after the caller's
    // argument is gone. The insert fills the NOT NULL columns except idx, which SQLite numbers
    // itself.
    return [requested = std::move(requested)](sqlite3* db) {
        KoL::doDbQuery_(db,
                        "INSERT INTO pageloads(time, statusbefore, sessionid, requestedurl) VALUES (?, ?, ?, ?)",
                        {"t", "{}", "s", requested});
    };
}

class DatabaseRunners : public proxytest::PrivateDirectories {
protected:
    ServerState server = newServerState();
    // Runners take bare file names; these are the full paths where the files are expected to
    // appear.
    std::string logPath() const { return dataDir.path() + "/logs/raw/" + logFile; }
    std::string statePath() const { return dataDir.path() + "/state/" + stateFile; }
};

TEST_F(DatabaseRunners, CallersOfOneFileShareOneActorAndOneOpenDatabase) {
    testsupport::StdoutCapture out;
    std::mutex mutex;
    std::vector<std::string> order;
    std::vector<sqlite3*> handles;
    // The handle is noted along with the label, so that one shared connection can be told from
    // several to the same file. The references stay valid because each completion is called before
    // the test ends.
    auto noting = [&](std::string what) {
        return [&, what](sqlite3* db) {
            std::lock_guard lock(mutex);
            order.push_back(what);
            handles.push_back(db);
        };
    };
    // Two sessions of the same character reach the same new file at once.
    std::vector<KoL::DatabaseCompletion> completions(2);
    // Each thread assigns its own element of a vector that already has its full size, so the two
    // need no lock between them.
    std::thread a([&] { completions[0] = server.logDatabaseRunner(logFile, noting("a")); });
    std::thread b([&] { completions[1] = server.logDatabaseRunner(logFile, noting("b")); });
    a.join();
    b.join();
    std::vector<KoL::DatabaseCompletion> inOrder;
    // Queued from one thread after both joins, so these five have a fixed order, behind the first
    // two.
    for (int i = 0; i < 5; ++i) inOrder.push_back(server.logDatabaseRunner(logFile, noting(std::to_string(i))));
    for (auto& done : completions) done();
    for (auto& done : inOrder) done();
    EXPECT_EQ(out.finish(), std::string("opening log db: ") + logFile + "\n");
    ASSERT_EQ(order.size(), 7u);
    // The racing "a" and "b" may come in either order, so the comparison starts at the third
    // entry.
    EXPECT_EQ(std::vector<std::string>(order.begin() + 2, order.end()),
              (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    for (sqlite3* db : handles) EXPECT_EQ(db, handles.front());
    EXPECT_EQ(server.logDatabaseTable->read().size(), 1u);
}

// The compression of an old log removes it only inside such a step.
TEST_F(DatabaseRunners, AStepRunsOnlyWhileTheFileHasNoActorAndNothingOpensItMeanwhile) {
    const WhileDatabaseClosed whileClosed = whileDatabaseClosed(server.logDatabaseTable);
    std::atomic<bool> opened{false};
    std::thread writer;
    bool ran = false;
    testsupport::StdoutCapture out;
    EXPECT_TRUE(whileClosed(logFile, [&] {
        ran = true;
        // The writer is joined only after the step: it cannot open the file until the step
        // returns, so a join in here would wait forever.
        writer = std::thread([&] {
            server.logDatabaseRunner(logFile, insertRow("/main.php"))();
            opened = true;
        });
        // Gives the writer time to reach the runner, so that a file opened too early would show in
        // the checks below.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(opened.load()) << "the log was opened during the step";
        EXPECT_FALSE(std::filesystem::exists(logPath()));
    }));
    writer.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(opened.load());
    bool ranWhileOpen = false;
    // The writer's actor still has the file open, so the step is refused: the call returns false
    // without running it.
    EXPECT_FALSE(whileClosed(logFile, [&] { ranWhileOpen = true; }));
    EXPECT_FALSE(ranWhileOpen);
    // The same name counts as closed here, because the state table has no entry for it.
    EXPECT_TRUE(whileDatabaseClosed(server.stateDatabaseTable)(logFile, [] {}));
}

TEST_F(DatabaseRunners, NewLogDatabaseGetsThePageloadsTable) {
    server.logDatabaseRunner(logFile, insertRow("/main.php"))();
    // SQLite keeps the text of the CREATE TABLE statement, so this comparison covers spacing and
    // column order too.
    EXPECT_EQ(sqliteTool(logPath(), "SELECT sql FROM sqlite_master WHERE name = 'pageloads';"),
              "CREATE TABLE pageloads(idx INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, time TEXT NOT NULL, "
              "statusbefore TEXT NOT NULL, statusafter TEXT, statebefore TEXT, stateafter TEXT, sessionid TEXT "
              "NOT NULL, requestedurl TEXT NOT NULL, parameters TEXT, retrievedurl TEXT, pagetext TEXT)\n");
    EXPECT_EQ(sqliteTool(logPath(), "SELECT idx, requestedurl, statusafter IS NULL FROM pageloads;"),
              "1|/main.php|1\n");
    // Pages large enough for a row of a game page in a few writes.
    EXPECT_EQ(sqliteTool(logPath(), "PRAGMA page_size;"), "16384\n");
}

// A log written before (with a rollback journal) opens as it is and goes on
// in a write-ahead log, like a new one; so does a state database.
TEST_F(DatabaseRunners, ExistingLogDatabaseKeepsItsRowsAndEveryDatabaseWritesAheadInALog) {
    std::filesystem::create_directories(dataDir.path() + "/logs/raw");
    sqliteTool(logPath(), std::string(createPageloadsTableSql) +
                              "INSERT INTO pageloads(time, statusbefore, sessionid, requestedurl) "
                              "VALUES ('earlier', '{}', 's', '/old.php');");
    // Confirms the starting point: the tool made the file with a rollback journal, so "wal"
    // further down is the actor's change.
    EXPECT_EQ(sqliteTool(logPath(), "PRAGMA journal_mode;"), "delete\n");
    testsupport::StdoutCapture out;
    std::string synchronous;
    server.logDatabaseRunner(logFile, insertRow("/new.php"))();
    // The synchronous setting belongs to a connection and is not stored in the file, so it has to
    // be read on the actor's own handle; the tool would report its own. The journal mode "wal" is
    // stored in the file.
    server.stateDatabaseRunner(stateFile, [&](sqlite3* db) {
        synchronous = KoL::doDbQuery(db, "PRAGMA synchronous;", {}).at(0).at(0).value_or("");
    })();
    out.finish();
    EXPECT_EQ(sqliteTool(logPath(), "SELECT idx, time, requestedurl FROM pageloads ORDER BY idx;"),
              "1|earlier|/old.php\n2|t|/new.php\n");
    EXPECT_EQ(sqliteTool(logPath(), "PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(sqliteTool(logPath(), "PRAGMA page_size;"), "4096\n") << "an existing log keeps its pages";
    EXPECT_EQ(sqliteTool(statePath(), "PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(synchronous, "1") << "NORMAL: a commit appends to the write-ahead log without flushing it";
}

// An older log (a rollback journal) that another program holds when it is
// opened: nobody waits for it under the table's lock, and its actor prepares
// it and writes its row once it is let go.
TEST_F(DatabaseRunners, ALogHeldWhenItIsOpenedKeepsNoOtherFileWaitingAndGetsItsRowOnceLetGo) {
    std::filesystem::create_directories(dataDir.path() + "/logs/raw");
    sqliteTool(logPath(), std::string(createPageloadsTableSql));
    // The minute given here is longer than the 30 seconds allowed below, so a runner that sat
    // through it would fail the test.
    ServerState held = newServerState(databaseIdleLimit, std::chrono::minutes(1));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(logPath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    testsupport::StdoutCapture out;
    // Shared with the thread, which may outlive this test if an assertion returns early.
    auto row = std::make_shared<KoL::OneShot<KoL::DatabaseCompletion>>();
    KoL::forkThread([row, runner = held.logDatabaseRunner] {
        row->setFrom([&] { return runner(logFile, insertRow("/held.php")); });
    });
    // Filled means that the runner has returned its completion, not that the row is written; the
    // other connection still holds the lock.
    ASSERT_TRUE(row->waitFor(std::chrono::seconds(30))) << "the runner waited for the held file";
    // Waits for a whole commit to a second file while the first is still held.
    held.logDatabaseRunner("Bob-3.ascension-log.sqlite3", insertRow("/other.php"))();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The first call yields the completion, the second waits for the row's commit; this has to
    // follow the ROLLBACK above.
    row->wait()();
    out.finish();
    EXPECT_EQ(sqliteTool(logPath(), "SELECT requestedurl FROM pageloads;"), "/held.php\n");
}

TEST_F(DatabaseRunners, FailingActionIsPrintedReachesItsCompletionAndTheNextStillRuns) {
    testsupport::StdoutCapture out;
    auto failed = server.stateDatabaseRunner(stateFile, [](sqlite3*) { throw KoL::InternalError("broken action"); });
    auto next = server.stateDatabaseRunner(stateFile, [](sqlite3* db) {
        KoL::doDbQuery_(db, "CREATE TABLE character(name TEXT PRIMARY KEY, value TEXT)", {});
        KoL::doDbQuery_(db, "INSERT INTO character VALUES (?, ?)", {"x", "1"});
    });
    // Called before the failed one, to show that the later action does not depend on anyone
    // collecting the earlier failure.
    next();
    try {
        failed();
        ADD_FAILURE() << "the completion reported success";
    } catch (const KoL::InternalError& e) {
        EXPECT_EQ(e.message(), "broken action");
    }
    // The waiter may be run again and yields the same failure.
    EXPECT_THROW(failed(), KoL::InternalError);
    // The failure is printed once, although its completion was called twice.
    EXPECT_EQ(out.finish(), std::string("opening state db: ") + stateFile + "\nInternalError \"broken action\"\n");
    // A state database gets no table of its own from the runner.
    EXPECT_EQ(sqliteTool(statePath(), "SELECT name FROM sqlite_master WHERE type = 'table';"), "character\n");
    EXPECT_EQ(sqliteTool(statePath(), "SELECT * FROM character;"), "x|1\n");
}

TEST_F(DatabaseRunners, FileThatCannotBeOpenedQueuesNothingAndIsTriedAgain) {
    std::filesystem::create_directories(logPath());  // a directory where the file should be
    bool ran = false;
    testsupport::StdoutCapture out;
    // The exception comes from the runner call itself, before there is a completion to call.
    EXPECT_ANY_THROW(server.logDatabaseRunner(logFile, [&](sqlite3*) { ran = true; }));
    // No entry stays behind for the failed file, so the next call opens it afresh.
    EXPECT_TRUE(server.logDatabaseTable->read().empty());
    std::filesystem::remove(logPath());
    server.logDatabaseRunner(logFile, [&](sqlite3*) { ran = true; })();
    EXPECT_TRUE(ran);
    std::string printed = out.finish();
    std::string opening = std::string("opening log db: ") + logFile + "\n";
    // The output has to begin with the opening line of the first try and end with that of the
    // second; whatever is printed between them is left open.
    EXPECT_EQ(printed.rfind(opening, 0), 0u) << printed;
    EXPECT_EQ(printed.substr(printed.size() - opening.size()), opening) << printed;
}

TEST_F(DatabaseRunners, LogAndStateFilesOfOneNameHaveTheirOwnActors) {
    testsupport::StdoutCapture out;
    sqlite3* logDb = nullptr;
    sqlite3* stateDb = nullptr;
    // Each completion is called at once, so the handle is set before it is compared.
    server.logDatabaseRunner("same.sqlite3", [&](sqlite3* db) { logDb = db; })();
    server.stateDatabaseRunner("same.sqlite3", [&](sqlite3* db) { stateDb = db; })();
    EXPECT_EQ(out.finish(), "opening log db: same.sqlite3\nopening state db: same.sqlite3\n");
    EXPECT_NE(logDb, stateDb);
    EXPECT_TRUE(std::filesystem::exists(dataDir.path() + "/logs/raw/same.sqlite3"));
    EXPECT_TRUE(std::filesystem::exists(dataDir.path() + "/state/same.sqlite3"));
    // Using the databases alone creates no session.
    EXPECT_TRUE(server.sessionTable->read().empty());
}

}  // namespace
}  // namespace wendgate
