// A database actor writes the actions that waited together in one
// transaction: a completion that says done means committed, and an action
// that fails, however it fails, loses none of the others.

#include "proxy/DatabaseActor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Util.h"
#include "proxy/ProxyFixture.h"
#include "support/Process.h"

namespace wendgate {
namespace {

using namespace std::chrono_literals;
using proxytest::Gate;

KoL::DatabaseAction insert(const std::string& value) {
    return [value](sqlite3* db) { KoL::doDbQuery_(db, "INSERT INTO t VALUES (?)", {value}); };
}

class DatabaseActor : public proxytest::PrivateDirectories {
protected:
    Gate gate;
    std::string path;
    DatabaseChannel channel;

    // A new database whose actor holds back everything queued next behind
    // an action that waits for the gate, so that it is all taken together.
    void startActor(const std::string& name) {
        path = workDir.file(name);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        KoL::doDbQuery_(db, "CREATE TABLE t(v TEXT)", {});
        channel = startDatabaseActor(db);
        gate = Gate{};
        queueDatabaseWork(channel, [gate = gate](sqlite3*) { gate.pass(); });
    }
    void TearDown() override {
        gate.open();
        PrivateDirectories::TearDown();
    }

    // What another connection sees: committed rows only.
    std::string committed() const {
        return testsupport::runProcess({"sqlite3", path, "SELECT group_concat(v, ' ') FROM t;"}).output;
    }
};

TEST_F(DatabaseActor, ActionsWaitingTogetherAreCommittedTogetherAndAFailingOneLosesNoneOfTheOthers) {
    struct Case {
        const char* what;
        KoL::DatabaseAction failing;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"a statement that fails", [](sqlite3* db) { KoL::doDbQuery_(db, "INSERT INTO missing VALUES (1)", {}); },
         "SQLite error 1 (SQL logic error): no such table: missing"},
        {"a failure after a write of its own, which is taken back",
         [](sqlite3* db) {
             insert("lost")(db);
             throw std::runtime_error("failed after writing");
         },
         "failed after writing"},
        // As a full disk does: the whole transaction is rolled back under it.
        {"a failure that ends the transaction",
         [](sqlite3* db) {
             KoL::doDbQuery_(db, "ROLLBACK", {});
             throw std::runtime_error("the transaction went");
         },
         "the transaction went"},
    };
    int n = 0;
    for (const auto& c : cases) {
        startActor("actor-" + std::to_string(++n) + ".sqlite3");
        testsupport::StdoutCapture out;
        std::vector<KoL::DatabaseCompletion> completions;
        for (const auto& action : {insert("a"), insert("b"), c.failing, insert("c")})
            completions.push_back(queueDatabaseWork(channel, action));
        EXPECT_EQ(committed(), "\n") << c.what;
        gate.open();
        completions.back()();
        std::string printed = out.finish();
        EXPECT_NE(printed.find(c.failure), std::string::npos) << c.what << ": " << printed;
        for (std::size_t i = 0; i < completions.size(); ++i) {
            const bool fails = i == 2;
            try {
                completions[i]();
                EXPECT_FALSE(fails) << c.what;
                // Done means committed: another connection sees the rows.
                EXPECT_EQ(committed(), "a b c\n") << c.what << ": action " << i << " was done before its commit";
            } catch (const std::exception& e) {
                EXPECT_TRUE(fails) << c.what << ": action " << i;
                EXPECT_EQ(e.what(), c.failure) << c.what;
            }
        }
    }
}

TEST_F(DatabaseActor, AnActionWithATransactionOfItsOwnRunsAloneAfterTheOnesBeforeItAreCommitted) {
    startActor("actor.sqlite3");
    std::vector<KoL::DatabaseCompletion> completions;
    completions.push_back(queueDatabaseWork(channel, insert("a")));
    std::string seenByItsOwn;
    completions.push_back(queueDatabaseWork(channel, KoL::OwnTransactionAction{[&](sqlite3* db) {
        seenByItsOwn = committed();
        KoL::doDbQuery_(db, "BEGIN", {});
        insert("b")(db);
        KoL::doDbQuery_(db, "COMMIT", {});
    }}));
    completions.push_back(queueDatabaseWork(channel, insert("c")));
    completions.push_back(queueDatabaseWork(channel, insert("d")));
    gate.open();
    for (const auto& completion : completions) completion();
    EXPECT_EQ(seenByItsOwn, "a\n");
    EXPECT_EQ(committed(), "a b c d\n");
}

// Another program holds the file for writing: nothing queued meanwhile
// fails for it, all of it is written once it lets go, in its order, and the
// console hears of it once each way. Another failure still fails alone.
TEST_F(DatabaseActor, WorkKeptOutByAnotherConnectionWaitsInItsOrderAndIsWrittenOnceItLetsGo) {
    for (const std::string journal : {"WAL", "DELETE"}) {
        SCOPED_TRACE(journal);
        path = workDir.file("held-" + journal + ".sqlite3");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        KoL::doDbQuery(db, "PRAGMA journal_mode=" + journal + ";", {});
        KoL::doDbQuery_(db, "CREATE TABLE t(v TEXT)", {});
        sqlite3_busy_timeout(db, 100);
        channel = startDatabaseActor(db);
        gate = Gate{};
        queueDatabaseWork(channel, [gate = gate](sqlite3*) { gate.pass(); });
        std::vector<KoL::DatabaseCompletion> completions;
        for (const char* value : {"a", "b"}) completions.push_back(queueDatabaseWork(channel, insert(value)));
        completions.push_back(queueDatabaseWork(channel, KoL::OwnTransactionAction{[](sqlite3* db) {
            KoL::doDbQuery_(db, "BEGIN", {});
            try {
                insert("c")(db);
                KoL::doDbQuery_(db, "COMMIT", {});
            } catch (...) {
                KoL::doDbQuery_(db, "ROLLBACK", {});
                throw;
            }
        }}));
        completions.push_back(queueDatabaseWork(channel, insert("d")));
        auto failing = queueDatabaseWork(channel, [](sqlite3* db) {
            KoL::doDbQuery_(db, "INSERT INTO gone VALUES (1)", {});
        });
        completions.push_back(queueDatabaseWork(channel, insert("e")));

        testsupport::StdoutCapture out;
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        gate.open();
        ASSERT_TRUE(out.waitFor(" is locked by another program"));
        // Several tries are kept out before it lets go.
        std::this_thread::sleep_for(500ms);
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        for (const auto& completion : completions) EXPECT_NO_THROW(completion());
        EXPECT_THROW(failing(), KoL::SqliteError);
        std::string printed =
            std::regex_replace(out.finish(), std::regex("locked for ([0-9]+ s|less than a second)"), "locked for N s");
        EXPECT_EQ(committed(), "a b c d e\n");
        EXPECT_EQ(printed, "The database " + path +
                               " is locked by another program: its writes wait and are tried again until it is free.\n"
                               "The database " + path +
                               " is written again (it was locked for N s): the writes that waited are in it.\n"
                               "db exception: SQLite error 1 (SQL logic error): no such table: gone\n"
                               "  for query: INSERT INTO gone VALUES (1)\n"
                               "SQLite error 1 (SQL logic error): no such table: gone\n");
    }
}

// Commits only append to the write-ahead log; the actor moves the log into
// the file itself once it has nothing else to do.
TEST_F(DatabaseActor, AQuietActorMovesItsWriteAheadLogIntoTheFile) {
    startActor("actor.sqlite3");
    // Outside any transaction, as a change of the journal must be.
    queueDatabaseWork(channel, KoL::OwnTransactionAction{[](sqlite3* db) {
        KoL::doDbQuery(db, "PRAGMA journal_mode=WAL;", {});
    }});
    gate.open();
    for (int i = 0; i < 20; ++i) queueDatabaseWork(channel, insert(std::to_string(i)))();
    // The file alone, without the log beside it.
    auto rowsInTheFile = [this] {
        const std::string alone = workDir.file("alone.sqlite3");
        std::filesystem::copy_file(path, alone, std::filesystem::copy_options::overwrite_existing);
        return testsupport::runProcess({"sqlite3", alone, "SELECT count(*) FROM t;"}).output;
    };
    ASSERT_EQ(testsupport::runProcess({"sqlite3", path, "PRAGMA journal_mode;"}).output, "wal\n");
    EXPECT_TRUE(proxytest::eventually([&] { return rowsInTheFile() == "20\n"; })) << rowsInTheFile();
}

}  // namespace
}  // namespace wendgate
