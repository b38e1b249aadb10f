/*
 * Checks how a request finds its session. The hashed session id from the cookie and the server
 * form the key; the first request with a key creates the session and starts a connection manager,
 * and later ones get the same objects back. The fixture holds a fresh server state and a starter
 * that records servers instead of connecting, so the tests compare pointers and count starts. The
 * last test follows two sessions down to the database files they share.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "kol/ConnectionManager.h"
#include "base/Exceptions.h"
#include "base/Util.h"
#include "proxy/ProxyFixture.h"
#include "proxy/RequestValues.h"
#include "proxy/ServerState.h"
#include "proxy/SessionTable.h"
#include "support/Process.h"
#include "support/StateSession.h"

namespace wendgate {
namespace {

using testsupport::ScopedEnv;

// Records the servers the table starts managers for; the queues stay
// unread.
struct ManagerStarts {
    // Guards servers, because the starter can be called from several threads at once; failNext is
    // atomic and is read outside the lock.
    std::mutex mutex;
    std::vector<std::string> servers;
    std::atomic<bool> failNext{false};

    ConnectionManagerStarter starter() {
        // The function keeps a pointer to this object, so the object must outlive every starter
        // taken from it.
        return [this](const std::string& server) -> KoL::RequestQueue {
            // The exchange makes the failure happen once: the flag is cleared as it is read, so
            // the next start succeeds. A failed start is not recorded in servers.
            if (failNext.exchange(false)) throw KoL::InternalError("manager cannot start");
            std::lock_guard lock(mutex);
            servers.push_back(server);
            // A new channel for each start, so that equal queue pointers in two sessions mean one
            // and the same manager.
            return std::make_shared<KoL::Channel<KoL::RequestItemType>>();
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return servers.size();
    }
};

class SessionTableTest : public proxytest::PrivateDirectories {
protected:
    // GoogleTest builds a new fixture for each test, so the table and the count of starts begin
    // empty every time.
    ServerState state = newServerState();
    ManagerStarts starts;

    KoL::ServerSessionType session(const std::optional<std::string>& cookie,
                                   const std::string& server = "http://game.test/") {
        // Each call makes a new starter, but they all write to the same record, so the count
        // covers all calls of a test.
        return findOrCreateSession(state.sessionTable, cookie, server, state.logDatabaseRunner,
                                   state.stateDatabaseRunner, starts.starter());
    }
    std::size_t tableSize() {
        return state.sessionTable->with([](SessionMap& sessions) { return sessions.size(); });
    }
};

TEST_F(SessionTableTest, RequestsWithoutAUsableSessionIdShareOneSessionAndEachIdHasItsOwn) {
    auto noCookie = session(std::nullopt);
    auto noSessionId = session("other=1");
    // Two different ids in one cookie give no usable id: neither abc1 nor def2 is picked, and the
    // request falls into the shared session.
    auto twice = session("PHPSESSID=abc1; x=y; PHPSESSID=def2");
    EXPECT_EQ(noCookie.sessionDataRecord, noSessionId.sessionDataRecord);
    EXPECT_EQ(noCookie.sessionDataRecord, twice.sessionDataRecord);

    auto first = session("PHPSESSID=abc1");
    auto again = session("x=y; PHPSESSID=abc1");
    auto second = session("PHPSESSID=def2");
    EXPECT_EQ(first.sessionDataRecord, again.sessionDataRecord);
    EXPECT_EQ(first.pageRequestQueue, again.pageRequestQueue);
    EXPECT_NE(first.sessionDataRecord, second.sessionDataRecord);
    EXPECT_NE(first.pageRequestQueue, second.pageRequestQueue);
    EXPECT_NE(first.sessionDataRecord, noCookie.sessionDataRecord);

    // The same id on another server is another session.
    auto elsewhere = session("PHPSESSID=abc1", "http://other.test/");
    EXPECT_NE(first.sessionDataRecord, elsewhere.sessionDataRecord);

    // Seven calls have made four sessions: the shared one, abc1, def2, and abc1 on the other
    // server.
    EXPECT_EQ(starts.count(), 4u);
    EXPECT_EQ(tableSize(), 4u);
    state.sessionTable->with([](SessionMap& sessions) {
        // The shared session is stored under an empty id; the others are stored under the MD5 of
        // the id, not the id itself.
        EXPECT_EQ(sessions.count({std::nullopt, "http://game.test/"}), 1u);
        EXPECT_EQ(sessions.count({KoL::md5hex("abc1"), "http://game.test/"}), 1u);
    });
}

TEST_F(SessionTableTest, WithAnUpstreamProxyTheKeyAndTheManagerUseTheProxyForm) {
    ScopedEnv server("WENDGATE_SERVER", "http://game.test/");
    ScopedEnv proxy("WENDGATE_USE_PROXY_SERVER", "127.0.0.1:3128");
    // Both settings must be in force before this call, as the server is worked out from them. The
    // key then names the proxy and no longer the game server.
    session("PHPSESSID=abc1", effectiveServerFor(gameServerBaseUrl()));
    ASSERT_EQ(starts.count(), 1u);
    EXPECT_EQ(starts.servers[0], "proxy://127.0.0.1:3128/");
    state.sessionTable->with([](SessionMap& sessions) {
        EXPECT_EQ(sessions.count({KoL::md5hex("abc1"), "proxy://127.0.0.1:3128/"}), 1u);
    });
}

TEST_F(SessionTableTest, NewSessionStartsEmptyWithItsCreationTime) {
    // Clock readings before and after the call enclose the creation time, so no fixed clock is
    // needed.
    auto before = std::chrono::system_clock::now();
    auto created = session("PHPSESSID=abc1");
    auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(created.pageRequestQueue);
    EXPECT_EQ(created.chatRequestQueue, created.pageRequestQueue);
    const KoL::SessionDataType& data = *created.sessionDataRecord;
    ASSERT_TRUE(data.apiStatusCache && data.apiStatusCache->read());
    auto heldStatus = data.apiStatusCache->read()->tryRead();
    ASSERT_TRUE(heldStatus);  // a full cell holding no status: readers do not block
    EXPECT_FALSE(*heldStatus);
    KoL::UtcTime createdAt = data.lastResponseTime->read();
    EXPECT_LE(before, createdAt);
    EXPECT_LE(createdAt, after);
    EXPECT_FALSE(data.itemDataCache->read());
    EXPECT_FALSE(data.stateCell->read());
    EXPECT_TRUE(data.luaInstanceCache->read().empty());
}

TEST_F(SessionTableTest, FailedCreationLeavesTheTableAsItWasAndTheNextRequestTriesAgain) {
    // The exception must leave no entry behind; otherwise the second request would find a session
    // without a working manager instead of making a new one.
    starts.failNext = true;
    EXPECT_THROW(session("PHPSESSID=abc1"), KoL::InternalError);
    EXPECT_EQ(tableSize(), 0u);
    auto created = session("PHPSESSID=abc1");
    EXPECT_TRUE(created.sessionDataRecord);
    EXPECT_EQ(tableSize(), 1u);
}

TEST_F(SessionTableTest, RequestsArrivingTogetherWithOneNewKeyMakeOneSession) {
    std::vector<std::thread> threads;
    // The vector has its full size before any thread starts and each thread writes only its own
    // element, so the results need no lock.
    std::vector<std::shared_ptr<KoL::SessionDataType>> found(8);
    for (std::size_t i = 0; i < found.size(); ++i)
        threads.emplace_back([&, i] { found[i] = session("PHPSESSID=same").sessionDataRecord; });
    for (auto& thread : threads) thread.join();
    for (const auto& data : found) EXPECT_EQ(data, found[0]);
    // Looking up the key and creating the session have to be one step. If two threads could both
    // find the key missing, there would be a second start here.
    EXPECT_EQ(starts.count(), 1u);
}

// The context a handler has once its fetch functions are in: here only the
// status of the character matters.
KoL::RefType contextWithStatus(const KoL::ServerSessionType& session, const std::string& status) {
    KoL::RefType ref;
    ref.processingStuff = KoL::ProcessingRefStuff{};
    // The status is parsed once and handed out as a finished result, so the database code gets its
    // character without asking a game server.
    ref.processingStuff->apiStatusFetcher = [status = KoL::ApiStatus(status)](const KoL::RefType&) {
        return KoL::readyWaiter(status);
    };
    ref.otherStuff.sessionData = session.sessionDataRecord;
    return ref;
}

TEST_F(SessionTableTest, TwoSessionsOfOneCharacterShareTheActorOfEachFile) {
    testsupport::CharacterStatus alice;
    alice.name = "Alice";
    alice.ascensions = 11;
    auto first = session("PHPSESSID=one");
    auto second = session("PHPSESSID=two");
    KoL::RefType firstRef = contextWithStatus(first, testsupport::statusText(alice));
    KoL::RefType secondRef = contextWithStatus(second, testsupport::statusText(alice));

    testsupport::StdoutCapture capture;
    // The value is captured by copy because the action can run after insert has returned. The
    // table is created if missing, so no session has to come first.
    auto insert = [](const std::string& value) {
        return [value](sqlite3* db) {
            KoL::doDbQuery_(db, "CREATE TABLE IF NOT EXISTS t(v TEXT)", {});
            KoL::doDbQuery_(db, "INSERT INTO t VALUES (?)", {value});
        };
    };
    first.sessionDataRecord->withStateDb(firstRef, insert("1"));
    second.sessionDataRecord->withStateDb(secondRef, insert("2"));
    // The result of this action is not called, so its exception does not reach the test and shows
    // only as a printed line.
    first.sessionDataRecord->withStateDb(firstRef, [](sqlite3*) { throw KoL::InternalError("action fails"); });
    // Only this last state action is waited for. With one actor working through its queue in
    // order, the three before it are finished by then.
    second.sessionDataRecord->withStateDb(secondRef, insert("3"))();
    first.sessionDataRecord->withLogDb("Alice", 12, [](sqlite3*) {})();
    second.sessionDataRecord->withLogDb("Alice", 12, [](sqlite3*) {})();
    std::string printed = capture.finish();

    // Each file is opened once although both sessions used it, which shows that they share the
    // actor. The failed action did not end it, as the row 3 below was written afterwards.
    EXPECT_EQ(printed,
              "opening state db: character-Alice.state.sqlite3\n"
              "InternalError \"action fails\"\n"
              "opening log db: Alice-12.ascension-log.sqlite3\n");
    // A separate sqlite3 process reads the file, so the rows are seen as stored; the rowid order
    // is the order of insertion.
    auto rows = testsupport::runProcess(
        {"sqlite3", dataDir.file("state/character-Alice.state.sqlite3"), "SELECT v FROM t ORDER BY rowid"});
    EXPECT_EQ(rows.output, "1\n2\n3\n");
    // The log actions did nothing themselves, so the pageloads table comes from opening the
    // database.
    auto schema =
        testsupport::runProcess({"sqlite3", dataDir.file("logs/raw/Alice-12.ascension-log.sqlite3"), ".schema"});
    EXPECT_NE(schema.output.find("CREATE TABLE pageloads(idx INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, time TEXT"),
              std::string::npos)
        << schema.output;
}

}  // namespace
}  // namespace wendgate
