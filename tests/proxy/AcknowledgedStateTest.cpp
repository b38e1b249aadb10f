// The real program killed at once after it answered pages whose script set
// state: every write an answered page made is in the state database, and
// every page-load row that had reached the log is still there, in a log that
// opens sound (both write ahead in a log that outlives the process).

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "proxy/ProxyFixture.h"
#include "proxy/WendgateProcess.h"
#include "support/StandInGame.h"

namespace wendgate {
namespace {

const std::string cookie = "PHPSESSID=00112233445566778899aabbccddeeff";
constexpr int variablesPerPage = 20;

TEST(AcknowledgedState, AKillRightAfterAnAnsweredPageLosesNoneOfItsStateWritesNorALandedRow) {
    testsupport::StandInGame game;
    game.logIn(cookie);
    testsupport::TempDir workDir;
    proxytest::installFixtureScripts(workDir.path());
    // Each page sets many variables, so their writes take a while.
    std::ofstream(workDir.file("scripts/process-page.lua"))
        << "return function(page)\n"
           "  for i = 1, " << variablesPerPage << " do\n"
           "    set_state('ascension', 'written ' .. i, page.query)\n"
           "  end\n"
           "  return page.text\n"
           "end\n";
    for (int attempt = 1; attempt <= 30; ++attempt) {
        proxytest::WendgateProcess wendgate(game.url("/"), workDir.path());
        const std::string query = "?attempt=" + std::to_string(attempt);
        std::string answer = proxytest::getWithCookie(wendgate.port, "/main.php" + query, cookie);
        const std::string stateDb = wendgate.dataDir.path() + "/state/character-Tester.state.sqlite3";
        const std::string logDb = wendgate.dataDir.path() + "/logs/raw/Tester-12.ascension-log.sqlite3";
        auto rowsOfThisPage = [&] {
            return testsupport::runProcess({"sqlite3", logDb,
                                            "SELECT count(*) FROM pageloads WHERE requestedurl LIKE '%" + query +
                                                "';"})
                .output;
        };
        // The row is written after the answer: the kill comes once it is in.
        const bool rowLanded = attempt % 2 == 0;
        if (rowLanded) {
            ASSERT_TRUE(proxytest::eventually([&] { return rowsOfThisPage() == "1\n"; }));
        }
        wendgate.process->sendSignal(SIGKILL);
        wendgate.process->waitForExit();
        ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer << wendgate.process->output();

        auto written = testsupport::runProcess(
            {"sqlite3", stateDb, "SELECT count(*) FROM ascension_12 WHERE value = '" + query + "';"});
        EXPECT_EQ(written.output, std::to_string(variablesPerPage) + "\n")
            << "attempt " << attempt << ": " << written.errors;
        if (rowLanded) {
            EXPECT_EQ(rowsOfThisPage(), "1\n") << "attempt " << attempt;
        }
        for (const std::string& db : {stateDb, logDb})
            EXPECT_EQ(testsupport::runProcess({"sqlite3", db, "PRAGMA integrity_check;"}).output, "ok\n") << db;
    }
}

}  // namespace
}  // namespace wendgate
