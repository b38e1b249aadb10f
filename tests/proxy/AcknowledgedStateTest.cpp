// The real program killed at once after it answered pages whose script set
// state: every write an answered page made is in the state database.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "proxy/WendgateProcess.h"
#include "support/Sockets.h"
#include "support/StandInGame.h"

namespace wendgate {
namespace {

const std::string cookie = "PHPSESSID=00112233445566778899aabbccddeeff";
constexpr int variablesPerPage = 20;

// The whole answer to a page request, read until the program closes the
// connection.
std::string answerTo(int port, const std::string& path) {
    int socket = testsupport::connectToLoopback(port);
    testsupport::writeAll(socket, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n");
    std::string answer = testsupport::readAll(socket);
    ::close(socket);
    return answer;
}

TEST(AcknowledgedState, AKillRightAfterAnAnsweredPageLosesNoneOfItsStateWrites) {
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
        std::string answer = answerTo(wendgate.port, "/main.php" + query);
        wendgate.process->sendSignal(SIGKILL);
        wendgate.process->waitForExit();
        ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer << wendgate.process->output();

        const std::string stateDb = wendgate.dataDir.path() + "/state/character-Tester.state.sqlite3";
        auto written = testsupport::runProcess(
            {"sqlite3", stateDb, "SELECT count(*) FROM ascension_12 WHERE value = '" + query + "';"});
        EXPECT_EQ(written.output, std::to_string(variablesPerPage) + "\n")
            << "attempt " << attempt << ": " << written.errors;
    }
}

}  // namespace
}  // namespace wendgate
