/*
 * Loads a character's stored state from a SQLite database into the session and checks when a load
 * happens and what it leaves behind. The key, made of name, ascension, day and session id,
 * decides: an unchanged key reads nothing, a new day reads again. Every successful read replaces
 * the held state and empties the Lua cache, and a failed one changes neither. The fixture counts
 * the actions handed to the database, so a skipped load shows as an unchanged count.
 */
#include "kol/StateLoading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/Exceptions.h"
#include "support/Process.h"
#include "support/StateSession.h"

namespace KoL {
namespace {

using testsupport::CharacterStatus;
using testsupport::StateSession;

class StateLoading : public ::testing::Test {
protected:
    StateSession s;
    std::atomic<int> handedOver = 0;
    void SetUp() override {
        s.ref.stateLoaded = false;  // as the page worker has it before the load
        // The copy is taken before the member is overwritten. The wrapper has to call the original
        // through it, or it would call itself without end.
        auto runner = s.session().withStateDb;
        s.session().withStateDb = [this, runner](const RefType& ref, DatabaseAction action) {
            ++handedOver;
            return runner(ref, std::move(action));
        };
    }
    // A cached Lua state stands in the cache until a load empties it.
    void cacheALuaState() { s.session().luaInstanceCache->write({{{"scripts/automate.lua", "automate"}, nullptr}}); }
    bool luaStatesCached() { return !s.session().luaInstanceCache->read().empty(); }
    // Needs a load that has succeeded, because the cell is empty before the first one.
    StateMaps held() { return s.session().stateCell->read()->second; }
};

TEST_F(StateLoading, TheKeyComesFromTheStatusAndTheCookie) {
    EXPECT_EQ(sessionInfo(s.ref), (StateKey{"Tester", 12, 3, s.sessionId()}));
    // Two PHPSESSID cookies give no usable session id, so this is an error and neither is picked.
    StateSession noId("PHPSESSID=a; PHPSESSID=b");
    EXPECT_THROW(sessionInfo(noId.ref), InternalError);
}

TEST_F(StateLoading, ANewSessionTableGivesTheFourSessionEntries) {
    cacheALuaState();
    testsupport::StdoutCapture out;
    loadStateFromDb(s.ref);
    EXPECT_EQ(out.finish(), "loading state from DB...\nopening state db: character-Tester.state.sqlite3\nDB:Retrieving session data...\nDB:retrieved name=Tester\n");
    auto state = s.session().stateCell->read();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->first, s.currentKey());
    // The second map is the session's; the other four are empty because their tables are new or
    // have no rows.
    EXPECT_EQ(state->second, (StateMaps{{},
                                        {{"character", "Tester"}, {"pwd", "0123abcd"}, {"ascension number", "12"},
                                         {"day", "3"}},
                                        {},
                                        {},
                                        {}}));
    EXPECT_FALSE(luaStatesCached());
    // The four tables exist now; the session entries were not written.
    EXPECT_EQ(s.sqlite(s.stateDbPath(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"),
              "ascension_12\ncharacter\nday_12_3\nsession_12_3_" + s.sessionId() + "\n");
    // The four entries are in memory only, so the table just created has no rows.
    EXPECT_EQ(s.sqlite(s.stateDbPath(), "SELECT count(*) FROM session_12_3_" + s.sessionId() + ";"), "0\n");
}

TEST_F(StateLoading, AnUnchangedKeyReadsNothingAndADayChangeReadsAgain) {
    const std::string db = s.stateDbPath();
    // The tables are written before the first load, and SQLite creates a missing file but not a
    // missing directory.
    std::filesystem::create_directories(s.dir.path() + "/state");
    // The rows differ from the status on purpose of the checks below: the name is Stored, not
    // Tester, and the day table belongs to day 4, which the first load does not read.
    s.sqlite(db, "CREATE TABLE session_12_3_" + s.sessionId() +
                     "(name TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(name));"
                     "INSERT INTO session_12_3_" + s.sessionId() + " VALUES('character', 'Stored'), ('x', '1');"
                     "CREATE TABLE character(name TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(name));"
                     "INSERT INTO character VALUES('c', '1');"
                     "CREATE TABLE day_12_4(name TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(name));"
                     "INSERT INTO day_12_4 VALUES('fight.turn', '2');");
    {
        testsupport::StdoutCapture out;
        loadStateFromDb(s.ref);
        // No session data is retrieved this time: the stored session rows are used as they are, so
        // the name stays Stored.
        EXPECT_EQ(out.finish(), "loading state from DB...\nopening state db: character-Tester.state.sqlite3\n");
    }
    EXPECT_EQ(held().session, (StateMap{{"character", "Stored"}, {"x", "1"}}));
    EXPECT_EQ(held().character, (StateMap{{"c", "1"}}));
    EXPECT_EQ(handedOver, 1);

    cacheALuaState();
    {
        testsupport::StdoutCapture out;
        loadStateFromDb(s.ref);
        // With the key unchanged nothing is printed, nothing is handed to the database and the Lua
        // states stay cached.
        EXPECT_EQ(out.finish(), "");
    }
    EXPECT_EQ(handedOver, 1);
    EXPECT_TRUE(luaStatesCached());

    CharacterStatus nextDay;
    nextDay.daysThisRun = 4;
    s.setStatus(nextDay);
    {
        testsupport::StdoutCapture out;
        loadStateFromDb(s.ref);
        // The database is not opened a second time. Day 4 has no session rows yet, so the session
        // entries are made anew from the status.
        EXPECT_EQ(out.finish(), "loading state from DB...\nDB:Retrieving session data...\nDB:retrieved name=Tester\n");
    }
    EXPECT_EQ(handedOver, 2);
    EXPECT_FALSE(luaStatesCached());
    EXPECT_EQ(s.session().stateCell->read()->first.daysThisRun, 4);
    EXPECT_EQ(held().day, (StateMap{{"fight.turn", "2"}}));
    EXPECT_EQ(held().session.at("day"), "4");
    EXPECT_EQ(held().character, (StateMap{{"c", "1"}}));
}

TEST_F(StateLoading, NoSessionIdTouchesNoFile) {
    StateSession noId("other=1");
    // The fixture's helper fills the cache of its own session, so this one is filled by hand.
    noId.session().luaInstanceCache->write({{{"scripts/automate.lua", "automate"}, nullptr}});
    EXPECT_THROW(loadStateFromDb(noId.ref), InternalError);
    EXPECT_FALSE(noId.session().stateCell->read().has_value());
    EXPECT_FALSE(noId.session().luaInstanceCache->read().empty());
    // The key is worked out before anything is touched: without a session id not even the
    // directory appears.
    EXPECT_FALSE(std::filesystem::exists(noId.dir.path() + "/state"));
}

TEST_F(StateLoading, AFailedLoadKeepsThePreviousState) {
    loadStateFromDb(s.ref);
    const auto previous = s.session().stateCell->read();
    // Comes after the first load, which would have emptied the cache again.
    cacheALuaState();
    // A table that allows a NULL value makes the next day's load fail.
    s.sqlite(s.stateDbPath(), "CREATE TABLE day_12_4(name TEXT, value TEXT); INSERT INTO day_12_4 VALUES('a', NULL);");
    CharacterStatus nextDay;
    nextDay.daysThisRun = 4;
    s.setStatus(nextDay);
    testsupport::StdoutCapture out;
    try {
        loadStateFromDb(s.ref);
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_EQ(e.message(), "Error loading state from database");
    }
    out.finish();
    // The old key and maps stay together, and the Lua states with them, because both are replaced
    // only after a read has succeeded.
    EXPECT_EQ(s.session().stateCell->read(), previous);
    EXPECT_TRUE(luaStatesCached());
}

}  // namespace
}  // namespace KoL
