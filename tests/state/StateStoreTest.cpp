/*
 * Checks the variable store, in which reads come from maps in memory and each change also goes to
 * an SQL table chosen by the variable's kind. A test sees the database side either by draining the
 * pending work and reading the file, or through a recording runner that collects what was handed
 * over. Table and file names for writes come from the key held with the maps, not from the current
 * status. Request variables stay in memory, and a change that fails must leave memory and database
 * as they were.
 */
#include "state/StateStore.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/Exceptions.h"
#include "kol/StateTables.h"
#include "state/StateMirror.h"
#include "support/Process.h"
#include "support/SqlTrace.h"
#include "support/StateSession.h"

namespace wendgate {
namespace {

using KoL::InternalError;
using KoL::StateMaps;
using testsupport::StateSession;

// Turns the outcome into text, so one comparison checks both that a call throws and what it says.
// A call that returns normally gives "no failure".
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const InternalError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

class StateStore : public ::testing::Test {
protected:
    StateSession s;
    // One variable in each map, in the order request, session, character, ascension, day, so a
    // change to the wrong map is noticed.
    StateMaps initial{{{"r", "1"}}, {{"character", "Tester"}}, {{"c", "1"}}, {{"a", "1"}}, {{"d", "1"}}};
    void SetUp() override { s.holdState(s.currentKey(), initial); }
    StateMaps maps() { return s.session().stateCell->read()->second; }
};

TEST_F(StateStore, NamesTheFourTablesFromAscensionDayAndSession) {
    const std::string id = s.sessionId();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(stateTableName(s.ref, "character"), "character");
    EXPECT_EQ(stateTableName(s.ref, "ascension"), "ascension_12");
    EXPECT_EQ(stateTableName(s.ref, "day"), "day_12_3");
    EXPECT_EQ(stateTableName(s.ref, "session"), "session_12_3_" + id);
    // Kinds are case-sensitive, and "request" is refused here although setState accepts it,
    // because it has no table.
    for (std::string kind : {"request", "fight", "Day", ""})
        EXPECT_EQ(failureOf([&] { stateTableName(s.ref, kind); }), "Invalid state table type: " + kind);
    // The names for writes come from the key of the maps, with the same code.
    KoL::StateKey key{"Tester", -2, 40, id};
    EXPECT_EQ(stateTableNameFor("ascension", key), "ascension_-2");
    EXPECT_EQ(stateTableNameFor("day", key), "day_-2_40");
    EXPECT_EQ(stateTableNameFor("session", key), "session_-2_40_" + id);
    // Nothing but the four forms may reach a statement.
    key.sessionId = "x;DROP TABLE character";
    EXPECT_THROW(stateTableNameFor("session", key), InternalError);
    EXPECT_EQ(stateTableNameFor("day", key), "day_-2_40");
}

TEST(StateTableName, OnlyTheSessionKindNeedsASessionId) {
    // This cookie gives no session id, which matters only to the kind that puts one in its name.
    StateSession s("other=1");
    EXPECT_EQ(stateTableName(s.ref, "day"), "day_12_3");
    EXPECT_THROW(stateTableName(s.ref, "session"), InternalError);
    // Every kind waits for the status; one that cannot be fetched fails all.
    s.ref.processingStuff->apiStatusFetcher = [](const KoL::RefType&) -> KoL::Waiter<KoL::ApiStatus> {
        return [] () -> KoL::ApiStatus { throw KoL::NotLoggedInException(); };
    };
    // The character table's name contains nothing from the status, yet asking for it fails as
    // well.
    EXPECT_THROW(stateTableName(s.ref, "character"), KoL::NotLoggedInException);
}

TEST_F(StateStore, WritesThroughToTheKindsTable) {
    setState(s.ref, "character", "run automation scripts", "no");
    setState(s.ref, "ascension", "empty", "");
    setState(s.ref, "day", "fight.turn", "4");
    // A name with an apostrophe and a value that looks like SQL have to arrive as plain data.
    setState(s.ref, "session", "it's", "a \"quote\"; DROP TABLE character");
    setState(s.ref, "character", "gone", "soon");
    unsetState(s.ref, "character", "gone");
    unsetState(s.ref, "day", "never set");
    // An empty value is still a value; only an unset variable reads as nullopt.
    EXPECT_EQ(getState(s.ref, "ascension", "empty"), "");
    EXPECT_EQ(getState(s.ref, "character", "gone"), std::nullopt);
    s.drainDatabases();

    const std::string db = s.stateDbPath();
    EXPECT_EQ(s.sqlite(db, "SELECT name, value FROM character ORDER BY name;"), "run automation scripts|no\n");
    EXPECT_EQ(s.sqlite(db, "SELECT name, quote(value) FROM ascension_12;"), "empty|''\n");
    EXPECT_EQ(s.sqlite(db, "SELECT name, value FROM day_12_3;"), "fight.turn|4\n");
    EXPECT_EQ(s.sqlite(db, "SELECT name, value FROM session_12_3_" + s.sessionId() + ";"),
              "it's|a \"quote\"; DROP TABLE character\n");
    EXPECT_EQ(s.sqlite(db, "SELECT sql FROM sqlite_master WHERE name = 'day_12_3';"),
              "CREATE TABLE day_12_3(name TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(name))\n");
    // One table for each of the four kinds written above, and the character table is still among
    // them.
    EXPECT_EQ(s.sqlite(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table';"), "4\n");
    // Memory kept the other variables of the loaded state.
    EXPECT_EQ(maps().character, (KoL::StateMap{{"c", "1"}, {"run automation scripts", "no"}}));
}

TEST_F(StateStore, HandsOverTheExactStatementsAndKeepsRequestVariablesInMemory) {
    testsupport::RecordingRunner recorder;
    // From here on the work is collected instead of reaching the file, so the test can look at
    // memory before the statements run.
    s.session().withCharacterStateDb = recorder.characterRunner();

    setState(s.ref, "request", "page", "fight");
    unsetState(s.ref, "request", "r");
    EXPECT_EQ(getState(s.ref, "request", "page"), "fight");
    EXPECT_EQ(getState(s.ref, "request", "r"), std::nullopt);
    EXPECT_EQ(recorder.count(), 0u);

    setState(s.ref, "ascension", "x", "it's");
    EXPECT_EQ(getState(s.ref, "ascension", "x"), "it's") << "visible before the database ran";
    // Unsetting a name that memory does not have still sends a DELETE, since the table may hold a
    // row for it.
    unsetState(s.ref, "character", "absent");
    // Each change makes sure its table exists before using it, so two changes give four
    // statements. The apostrophe in the value is doubled.
    EXPECT_EQ(recorder.replay(), (std::vector<std::string>{
                                     "CREATE TABLE IF NOT EXISTS ascension_12(name TEXT NOT NULL, value TEXT NOT "
                                     "NULL, PRIMARY KEY(name));",
                                     "INSERT OR REPLACE INTO ascension_12(name, value) VALUES('x', 'it''s');",
                                     "CREATE TABLE IF NOT EXISTS character(name TEXT NOT NULL, value TEXT NOT NULL, "
                                     "PRIMARY KEY(name));",
                                     "DELETE FROM character WHERE name = 'absent';",
                                 }));
}

TEST_F(StateStore, ResetFightStateUnsetsTheFightVariablesInNameOrder) {
    testsupport::RecordingRunner recorder;
    s.session().withCharacterStateDb = recorder.characterRunner();
    StateMaps held = initial;
    // Only names that begin with exactly "fight." count, so fightx, Fight.y and fight have to
    // stay.
    held.day = {{"fight.x", "1"}, {"fightx", "2"}, {"Fight.y", "3"}, {"fight", "4"}, {"fight.turn", "5"}};
    s.holdState(s.currentKey(), held);

    uglyhack_resetFightState(s.ref);
    EXPECT_EQ(maps().day, (KoL::StateMap{{"fightx", "2"}, {"Fight.y", "3"}, {"fight", "4"}}));
    auto statements = recorder.replay();
    // Two variables are removed with two statements each. The DELETEs stand at 1 and 3, behind
    // their CREATE, with fight.turn sorted before fight.x.
    ASSERT_EQ(statements.size(), 4u);
    EXPECT_EQ(statements[1], "DELETE FROM day_12_3 WHERE name = 'fight.turn';");
    EXPECT_EQ(statements[3], "DELETE FROM day_12_3 WHERE name = 'fight.x';");

    uglyhack_resetFightState(s.ref);
    // No fight variable is left, so the second reset hands over nothing.
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(StateStore, FailuresChangeNeitherMemoryNorTheDatabase) {
    testsupport::RecordingRunner recorder;
    s.session().withCharacterStateDb = recorder.characterRunner();
    // Runs a failing operation and checks its message, the maps in memory and the recorder
    // together.
    auto unchanged = [&](const std::string& expected, const std::function<void()>& operation) {
        EXPECT_EQ(failureOf(operation), expected);
        EXPECT_EQ(maps(), initial);
        EXPECT_EQ(recorder.count(), 0u);
    };
    unchanged("Invalid state table type: fight", [&] { setState(s.ref, "fight", "turn", "1"); });
    unchanged("Invalid state table type: fight", [&] { unsetState(s.ref, "fight", "turn"); });
    EXPECT_EQ(failureOf([&] { getState(s.ref, "Character", "c"); }), "Invalid state table type: Character");

    // The hand-over fails (a character name unfit for a file name).
    s.session().withCharacterStateDb = s.runners.characterStateRunner();
    KoL::StateKey badName = s.currentKey();
    badName.characterName = "../Tester";
    s.holdState(badName, initial);
    EXPECT_NE(failureOf([&] { setState(s.ref, "day", "d", "2"); }), "no failure");
    // The new value must not stay in memory when the database refuses the work, or the two would
    // disagree.
    EXPECT_EQ(maps(), initial);
    s.holdState(s.currentKey(), initial);
    s.session().withCharacterStateDb = recorder.characterRunner();

    KoL::RefType notLoaded = s.ref;
    notLoaded.stateLoaded = false;
    // One call uses the invalid kind "fight" and still gets the message about the state, so the
    // loaded flag is checked before the kind.
    for (auto& operation : std::vector<std::function<void()>>{
             [&] { getState(notLoaded, "day", "d"); }, [&] { setState(notLoaded, "day", "d", "2"); },
             [&] { setState(notLoaded, "fight", "d", "2"); }, [&] { unsetState(notLoaded, "day", "d"); },
             [&] { uglyhack_resetFightState(notLoaded); }})
        unchanged("Invalid state while trying to read", operation);

    s.session().stateCell->write(std::nullopt);
    EXPECT_THROW(setState(s.ref, "day", "d", "2"), InternalError);
    EXPECT_THROW(getState(s.ref, "day", "d"), InternalError);
    // A failed write must not put maps into the empty cell.
    EXPECT_FALSE(s.session().stateCell->read().has_value());
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(StateStore, ConcurrentChangesLoseNothingAndReachTheTableInMemoryOrder) {
    constexpr int threads = 8, perThread = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                setState(s.ref, "character", "t" + std::to_string(t) + "." + std::to_string(i), std::to_string(i));
                // All threads compete for this one name. Memory and table can agree at the end
                // only if changes are handed over in the order in which memory took them.
                setState(s.ref, "day", "shared", std::to_string(t) + "/" + std::to_string(i));
            }
        });
    for (auto& w : workers) w.join();
    s.drainDatabases();

    // 8 threads with 40 names each make 320, plus the variable c from the start. The table has
    // just the 320, because c was held in memory without being written.
    EXPECT_EQ(maps().character.size(), 1u + threads * perThread);
    const std::string db = s.stateDbPath();
    EXPECT_EQ(s.sqlite(db, "SELECT count(*) FROM character;"), std::to_string(threads * perThread) + "\n");
    // The last change in memory is the last one the table received.
    EXPECT_EQ(s.sqlite(db, "SELECT value FROM day_12_3 WHERE name = 'shared';"), maps().day.at("shared") + "\n");
}

// The database file comes from the held key too, so a write-through never
// waits for the api.php status while it holds the state cell (readers of the
// state would wait with it).
TEST_F(StateStore, WritesThroughWithoutReadingTheStatus) {
    testsupport::RecordingRunner recorder;
    s.session().withCharacterStateDb = recorder.characterRunner();
    int statusReads = 0;
    // Counts the reads and fails whoever waits for the result, so use of the status would show in
    // two ways.
    s.ref.processingStuff->apiStatusFetcher = [&](const KoL::RefType&) -> KoL::Waiter<KoL::ApiStatus> {
        ++statusReads;
        return [] () -> KoL::ApiStatus { throw KoL::NotLoggedInException(); };
    };
    KoL::StateKey held = s.currentKey();
    // Differs from the name in the status, so the recorder reveals which of the two chose the
    // database file.
    held.characterName = "Held Name";
    s.holdState(held, initial);
    setState(s.ref, "day", "d", "2");
    unsetState(s.ref, "character", "c");
    mirrorStateIntoDatabase(s.ref);
    EXPECT_EQ(statusReads, 0);
    // One hand-over for each of the two changes and one for the whole mirror.
    EXPECT_EQ(recorder.characters, (std::vector<std::string>{"Held Name", "Held Name", "Held Name"}));
    EXPECT_EQ(maps().day.at("d"), "2");
}

TEST_F(StateStore, WritesGoToTheTablesOfTheHeldKeyNotOfALaterStatus) {
    setState(s.ref, "day", "before", "1");
    // The status already shows the next day, but the maps in the cell are
    // still those of day 3 until the state is loaded again.
    testsupport::CharacterStatus next;
    // Only the fetched status moves on to day 4; the held key is not touched.
    next.daysThisRun = 4;
    s.setStatus(next);
    setState(s.ref, "day", "after", "2");
    s.drainDatabases();
    EXPECT_EQ(s.sqlite(s.stateDbPath(), "SELECT name FROM day_12_3 ORDER BY name;"), "after\nbefore\n");
    // A table for day 4 would mean that the write had followed the status and split the variables
    // of one set of maps over two days.
    EXPECT_EQ(s.sqlite(s.stateDbPath(), "SELECT count(*) FROM sqlite_master WHERE name = 'day_12_4';"), "0\n");
}

}  // namespace
}  // namespace wendgate
