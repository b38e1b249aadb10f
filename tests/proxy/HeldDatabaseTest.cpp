// Another program holds one character's database for writing (an SQLite
// browser with a change open): that character's rows and state writes wait
// in their order and are written once it lets go, and the other characters'
// pages go on meanwhile. The whole server runs in this process against a
// stand-in game with two characters, with a short busy wait.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Threads.h"
#include "base/Util.h"
#include "proxy/ProgramEntry.h"
#include "proxy/RequestHandler.h"
#include "proxy/ServerInProcess.h"
#include "proxy/WendgateProcess.h"
#include "support/Process.h"
#include "support/StandInGame.h"

namespace wendgate {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Character {
    testsupport::CharacterStatus status;
    std::string cookie;
};

// A connection of another program that holds the database for writing
// until it lets go.
class HeldForWriting {
public:
    explicit HeldForWriting(const std::string& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    }
    ~HeldForWriting() { letGo(); }
    void letGo() {
        if (!db_) return;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

class HeldDatabase : public proxytest::PrivateDirectories {
protected:
    testsupport::ScopedEnv noProxy{"WENDGATE_USE_PROXY_SERVER", nullptr};
    testsupport::ScopedEnv noBrowser{"WENDGATE_LAUNCH_BROWSER", "0"};
    testsupport::StandInGame game;
    testsupport::ScopedEnv gameServer{"WENDGATE_SERVER", game.url("/").c_str()};
    Character alice{{"Alice", 11, 3, 100, "aaaa1111"}, "PHPSESSID=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
    Character bob{{"Bob", 4, 1, 20, "bbbb2222"}, "PHPSESSID=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"};
    proxytest::ServerInProcess server_;
    const StartedServer& started = server_.started;

    void SetUp() override {
        PrivateDirectories::SetUp();
        proxytest::installFixtureScripts(workDir.path());
        // Each cookie is its own character; every other page is the game's.
        game.setOverride([alice = alice, bob = bob](const testsupport::RecordedRequest& request)
                             -> std::optional<testsupport::ScriptedReply> {
            std::string target = testsupport::StandInGame::pathAndQueryOf(request.target);
            if (!target.starts_with("/api.php")) return std::nullopt;
            auto cookie = request.header("Cookie").value_or("");
            const Character& who = cookie.find(alice.cookie) != std::string::npos ? alice : bob;
            return testsupport::ScriptedReply::raw(testsupport::replyWithLength(
                200, testsupport::statusText(who.status), {{"Content-Type", "application/json"}}));
        });
        ServerParts parts = proxytest::ServerInProcess::programParts();
        parts.databaseBusyWait = 200ms;
        server_.start(parts);
    }
    void TearDown() override {
        server_.stop();
        // Nothing still queued may reach a data directory that is gone.
        drainQueues();
        PrivateDirectories::TearDown();
    }
    void drainQueues() {
        for (const auto& table : {started.tables.logDatabaseTable, started.tables.stateDatabaseTable}) {
            auto channels = table->with([](auto& open) { return open; });
            for (const auto& [name, channel] : channels) queueDatabaseWork(channel, [](sqlite3*) {})();
        }
    }

    // The body of the answer to the character's request for the path.
    static std::string getAt(int port, const std::string& cookie, const std::string& path) {
        std::string answer = proxytest::getWithCookie(port, path, cookie);
        auto body = answer.find("\r\n\r\n");
        return body == std::string::npos ? answer : answer.substr(body + 4);
    }
    std::string get(const Character& who, const std::string& path) const {
        return getAt(started.port, who.cookie, path);
    }
    // The same from a thread of its own, which holds nothing of the test's:
    // a test that fails while it waits leaves it no freed memory.
    std::shared_ptr<KoL::OneShot<std::string>> getLater(const Character& who, const std::string& path) const {
        auto body = std::make_shared<KoL::OneShot<std::string>>();
        KoL::forkThread([body, port = started.port, cookie = who.cookie, path] {
            body->setFrom([&] { return getAt(port, cookie, path); });
        });
        return body;
    }
    static std::string pageOf(const std::string& path) {
        return "<html><body>page " + path + "</body></html>";
    }

    std::string logPath(const Character& who) const {
        return dataDir.path() + "/logs/raw/" + who.status.name + "-" + std::to_string(who.status.ascensions + 1) +
               ".ascension-log.sqlite3";
    }
    std::string statePath(const Character& who) const {
        return dataDir.path() + "/state/character-" + who.status.name + ".state.sqlite3";
    }
    static std::string sqlite(const std::string& path, const std::string& sql) {
        return testsupport::runProcess({"sqlite3", path, sql}).output;
    }
    // The requested URLs of the log's rows in their order.
    std::string rowsOf(const Character& who) const {
        return sqlite(logPath(who), "SELECT group_concat(requestedurl, ' ') FROM (SELECT requestedurl FROM pageloads "
                                    "ORDER BY idx);");
    }
    static std::string pages(const std::string& prefix, int from, int to) {
        std::string all;
        for (int i = from; i < to; ++i) all += (all.empty() ? "" : " ") + prefix + std::to_string(i);
        return all;
    }
};

TEST_F(HeldDatabase, WhileOneCharactersLogIsHeldTheOtherPlaysOnAndEveryAnsweredPageGetsItsRowInOrder) {
    testsupport::StdoutCapture out;
    // Both logs are open before the lock.
    ASSERT_EQ(get(alice, "/main.php?n=0"), pageOf("/main.php?n=0"));
    ASSERT_EQ(get(bob, "/main.php?n=0"), pageOf("/main.php?n=0"));
    ASSERT_TRUE(proxytest::eventually([&] { return rowsOf(alice) == "/main.php?n=0\n"; }));

    // More of Alice's pages than the rows that once fitted in her queue and
    // row places before her pages waited inside the page worker.
    constexpr int alicePages = 60;
    constexpr auto held = 3s;
    HeldForWriting lock(logPath(alice));
    const auto lockedAt = Clock::now();
    std::thread letsGo([&] {
        std::this_thread::sleep_until(lockedAt + held);
        lock.letGo();
    });
    std::atomic<int> aliceAnswered{0};
    std::atomic<Clock::duration> aliceDone{};
    std::thread alicePlays([&, port = started.port, cookie = alice.cookie] {
        for (int i = 1; i <= alicePages; ++i) {
            std::string path = "/main.php?n=" + std::to_string(i);
            if (getAt(port, cookie, path) == pageOf(path)) ++aliceAnswered;
        }
        aliceDone = Clock::now() - lockedAt;
    });
    // Bob plays once Alice is done, or where she would have waited.
    while (aliceAnswered < alicePages && Clock::now() < lockedAt + held / 3) std::this_thread::sleep_for(10ms);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(get(bob, "/main.php?n=" + std::to_string(i)), pageOf("/main.php?n=" + std::to_string(i)));
    const auto bobDone = Clock::now() - lockedAt;
    alicePlays.join();
    letsGo.join();

    // Answered while the lock was held: nobody's pages waited for it.
    EXPECT_LT(bobDone, held) << "Bob's pages waited for Alice's log";
    EXPECT_LT(aliceDone.load(), held) << "Alice's own pages waited for her rows";
    EXPECT_EQ(aliceAnswered.load(), alicePages);
    EXPECT_TRUE(proxytest::eventually([&] { return rowsOf(alice) == pages("/main.php?n=", 0, alicePages + 1) + "\n"; }))
        << rowsOf(alice);
    EXPECT_EQ(rowsOf(bob), pages("/main.php?n=", 0, 4) + "\n");
    const std::string locked = "The database " + logPath(alice) +
                               " is locked by another program: its writes wait and are tried again until it is free.\n";
    EXPECT_TRUE(out.waitFor(locked));
    ASSERT_TRUE(out.waitFor("The database " + logPath(alice) + " is written again (it was locked for "));
    std::string printed = out.finish();
    for (const std::string line : {" is locked by another program", " is written again"}) {
        auto first = printed.find(line);
        EXPECT_EQ(printed.find(line, first + 1), std::string::npos) << "said once: " << line << "\n" << printed;
    }
    EXPECT_EQ(printed.find("db exception"), std::string::npos) << printed;
}

TEST_F(HeldDatabase, PastItsBoundOnlyTheHeldCharactersNextPageWaitsAndTheConsoleSaysWhy) {
    testsupport::StdoutCapture out;
    ASSERT_EQ(get(alice, "/main.php?n=0"), pageOf("/main.php?n=0"));
    ASSERT_EQ(get(bob, "/main.php?n=0"), pageOf("/main.php?n=0"));
    // Alice's rows may hold little: one row passes the bound. (Her first
    // row is in, so nothing of hers reads the bound meanwhile.)
    ASSERT_TRUE(proxytest::eventually([&] { return rowsOf(alice) == "/main.php?n=0\n"; }));
    started.tables.sessionTable->with([&](SessionMap& sessions) {
        for (auto& [key, entry] : sessions)
            if (key.first == KoL::getSessid(alice.cookie))
                entry.session.sessionDataRecord->logRowBytes = KoL::ByteBound::make(1);
    });

    HeldForWriting lock(logPath(alice));
    EXPECT_EQ(get(alice, "/main.php?n=1"), pageOf("/main.php?n=1"));
    ASSERT_TRUE(out.waitFor(" is locked by another program"));
    auto aliceWaits = getLater(alice, "/main.php?n=2");
    ASSERT_TRUE(out.waitFor("The page-load rows waiting for Alice-12.ascension-log.sqlite3 hold "));
    auto bobs = getLater(bob, "/main.php?n=1");
    ASSERT_TRUE(bobs->waitFor(20s)) << "Bob's page waited for Alice's log";
    EXPECT_EQ(bobs->wait(), pageOf("/main.php?n=1"));
    EXPECT_FALSE(aliceWaits->isFilled());
    lock.letGo();
    EXPECT_EQ(aliceWaits->wait(), pageOf("/main.php?n=2"));
    EXPECT_TRUE(proxytest::eventually([&] { return rowsOf(alice) == pages("/main.php?n=", 0, 3) + "\n"; }))
        << rowsOf(alice);
    std::string printed = out.finish();
    auto said = printed.find("The page-load rows waiting for ");
    std::string line = printed.substr(said, printed.find('\n', said) - said);
    EXPECT_TRUE(line.ends_with(" KiB: this character's pages wait until the log takes them.")) << line;
}

TEST_F(HeldDatabase, WhileOneCharactersStateIsHeldItsAnswerWaitsForItsWriteAndTheOtherPlaysOn) {
    testsupport::StdoutCapture out;
    ASSERT_EQ(get(alice, "/main.php?n=0"), pageOf("/main.php?n=0"));
    ASSERT_EQ(get(bob, "/main.php?n=0"), pageOf("/main.php?n=0"));

    HeldForWriting lock(statePath(alice));
    auto setting = getLater(alice, "/custom-settings?pwd=aaaa1111&action=set+state&stateset=character&name=favourite"
                                   "&value=bread");
    ASSERT_TRUE(out.waitFor("The database " + statePath(alice) + " is locked by another program"));
    auto bobs = getLater(bob, "/main.php?n=1");
    ASSERT_TRUE(bobs->waitFor(20s)) << "Bob's page waited for Alice's state";
    EXPECT_EQ(bobs->wait(), pageOf("/main.php?n=1"));
    EXPECT_FALSE(setting->isFilled()) << "answered before its state write was committed";
    lock.letGo();
    setting->wait();
    EXPECT_EQ(sqlite(statePath(alice), "SELECT value FROM character WHERE name = 'favourite';"), "bread\n");
    out.finish();
}

}  // namespace
}  // namespace wendgate
