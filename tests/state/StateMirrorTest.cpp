/*
 * Checks that mirrorStateIntoDatabase replaces the rows of the character, ascension and day tables
 * with the maps held in memory, in a single transaction. The fixture first writes rows through
 * setState, then each test changes the maps in memory only, so that file and memory differ before
 * the mirror runs. Results are read by a separate sqlite process, which sees committed rows only.
 */
#include "state/StateMirror.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "state/StateStore.h"
#include "support/Process.h"
#include "support/StateSession.h"

namespace wendgate {
namespace {

using KoL::StateMaps;
using testsupport::StateSession;

class StateMirror : public ::testing::Test {
protected:
    StateSession s;
    std::string db;
    void SetUp() override {
        db = s.stateDbPath();
        // The state has to be held before the setState calls below, which take their table names
        // from its key.
        s.holdState(s.currentKey(), StateMaps{{{"r", "1"}}, {{"character", "Tester"}}, {}, {}, {}});
        // Rows from before: some must go, the session table must stay.
        setState(s.ref, "character", "stale", "x");
        setState(s.ref, "ascension", "stale", "x");
        setState(s.ref, "session", "kept", "1");
        s.drainDatabases();
    }
    void replaceMaps(const StateMaps& maps) { s.holdState(s.currentKey(), maps); }
};

TEST_F(StateMirror, RewritesTheThreeTablesFromMemory) {
    // A table of another day in the same file, which the mirror must leave alone.
    s.sqlite(db, "CREATE TABLE day_12_2(name TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(name));"
                 "INSERT INTO day_12_2 VALUES('other day', '1');");
    // The ascension and day maps are empty, so their zero counts below show that old rows are
    // deleted even when there is nothing to insert.
    replaceMaps(StateMaps{{}, {{"character", "Tester"}}, {{"b", "2"}, {"a", "it's"}}, {}, {}});
    testsupport::StdoutCapture out;
    mirrorStateIntoDatabase(s.ref);
    // The mirror has returned, so the rows are committed.
    EXPECT_EQ(out.finish(), "storing loaded settings.\n");
    EXPECT_EQ(s.sqlite(db, "SELECT name, value FROM character ORDER BY name;"), "a|it's\nb|2\n");
    EXPECT_EQ(s.sqlite(db, "SELECT count(*) FROM ascension_12;"), "0\n");
    EXPECT_EQ(s.sqlite(db, "SELECT count(*) FROM day_12_3;"), "0\n");
    EXPECT_EQ(s.sqlite(db, "SELECT name FROM session_12_3_" + s.sessionId() + ";"), "kept\n");
    EXPECT_EQ(s.sqlite(db, "SELECT name FROM day_12_2;"), "other day\n");
}

TEST_F(StateMirror, AFailingStatementRollsBackAndReachesTheCaller) {
    // A view where the ascension table belongs: its DELETE fails after the
    // character table was already rewritten inside the transaction.
    s.sqlite(db, "DROP TABLE ascension_12; CREATE VIEW ascension_12 AS SELECT 'n' AS name, 'v' AS value;");
    // Each of the three maps has a new variable, so a partly kept rewrite would show in the
    // character table.
    replaceMaps(StateMaps{{}, {{"character", "Tester"}}, {{"new", "1"}}, {{"a", "1"}}, {{"d", "1"}}});
    testsupport::StdoutCapture out;
    EXPECT_THROW(mirrorStateIntoDatabase(s.ref), KoL::SqliteError);
    std::string printed = out.finish();
    EXPECT_NE(printed.find("db exception: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("  for query: DELETE FROM ascension_12;\n"), std::string::npos) << printed;
    // The success line belongs after the commit and must be absent when a statement fails.
    EXPECT_EQ(printed.find("storing loaded settings."), std::string::npos) << printed;
    // The old row is back and "new" is gone, so the finished character rewrite was undone as well.
    EXPECT_EQ(s.sqlite(db, "SELECT name FROM character;"), "stale\n");

    // The database is not left inside the transaction: a later write-through
    // is committed and another process sees it.
    setState(s.ref, "character", "later", "2");
    s.drainDatabases();
    EXPECT_EQ(s.sqlite(db, "SELECT name FROM character ORDER BY name;"), "later\nstale\n");
}

TEST_F(StateMirror, NeedsLoadedState) {
    KoL::RefType notLoaded = s.ref;
    notLoaded.stateLoaded = false;
    try {
        mirrorStateIntoDatabase(notLoaded);
        FAIL();
    } catch (const KoL::InternalError& e) {
        EXPECT_EQ(e.message(), "Invalid state while trying to read");
    }
    // Here the loaded flag is still set but the cell is empty, which has to be refused just the
    // same.
    s.session().stateCell->write(std::nullopt);
    EXPECT_THROW(mirrorStateIntoDatabase(s.ref), KoL::InternalError);
    s.drainDatabases();
    EXPECT_EQ(s.sqlite(db, "SELECT name FROM character;"), "stale\n");
}

}  // namespace
}  // namespace wendgate
