// A player's session through the real program: log in through the game's
// login form in headless Chromium, play pages that the scripts rewrite and
// the ascension log records, change a setting, log out (the settings go to
// the game first) and log in again (the settings come back).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "base/Util.h"
#include "proxy/ProxyFixture.h"
#include "proxy/WendgateProcess.h"
#include "support/Files.h"
#include "support/StandInGame.h"
#include "support/TestCertificates.h"

namespace wendgate {
namespace {

using proxytest::WendgateProcess;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using testsupport::StandInGame;

const std::string sessionCookie = "PHPSESSID=00112233445566778899aabbccddeeff";

// The game's login page: a form that sends itself, as a player would.
const std::string loginPage =
    "<html><body><form method=\"post\" action=\"/login.php\">"
    "<input name=\"loginname\" value=\"Tester\"><input name=\"password\" value=\"\">"
    "</form><script>document.forms[0].submit();</script></body></html>";

std::string bodyOf(const std::string& answer) {
    auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class PlayThrough : public ::testing::Test {
protected:
    testsupport::TempDir workDir, profile;
    StandInGame game;

    void SetUp() override {
        game.setNextSessionCookie(sessionCookie);
        game.setOverride([](const RecordedRequest& r) -> std::optional<ScriptedReply> {
            if (r.method == "GET" && StandInGame::pathAndQueryOf(r.target) == "/login.php")
                return ScriptedReply::raw(testsupport::replyWithLength(200, loginPage, {}));
            return std::nullopt;
        });
        std::filesystem::create_directories(workDir.file("scripts"));
        script("process-page", R"(return function(p) return p.text end)");
        script("printer", R"(return function(p)
            return (p.text:gsub("</body>", "<p id=\"printed\">printed for " .. p.path .. "</p></body>"))
        end)");
        script("automate", R"(return function(p) return p.text end)");
        // The shipped intercept.lua: the requested page through submit_page.
        script("intercept", testsupport::readFile(WENDGATE_SOURCE_DIR "/scripts/intercept.lua"));
        script("chat", R"(return function(p) return p.text end)");
    }

    void script(const std::string& name, const std::string& source) {
        std::ofstream(workDir.file("scripts/" + name + ".lua")) << source << "\n";
    }

    std::string chromiumDom(const WendgateProcess& wendgate, const std::string& path) {
        std::vector<std::string> argv = {"timeout", "300", "/usr/bin/chromium", "--headless", "--disable-gpu",
                                         "--disable-quic", "--no-first-run", "--disable-background-networking",
                                         "--disable-component-update", "--disable-sync",
                                         "--virtual-time-budget=20000", "--user-data-dir=" + profile.path()};
        if (geteuid() == 0) argv.push_back("--no-sandbox");
        argv.push_back("--dump-dom");
        argv.push_back(wendgate.url(path));
        auto chromium = testsupport::runProcess(argv);
        return chromium.output + chromium.errors;
    }

    std::string sqlite(const std::string& path, const std::string& sql) {
        return testsupport::runProcess({"sqlite3", path, sql}).output;
    }
};

TEST_F(PlayThrough, LogInPlayChangeASettingLogOutAndLogInAgain) {
    WendgateProcess wendgate(game.url("/"), workDir.path());
    const std::string logDb = wendgate.dataDir.path() + "/logs/raw/Tester-12.ascension-log.sqlite3";
    const std::string stateDb = wendgate.dataDir.path() + "/state/character-Tester.state.sqlite3";

    // Chromium fetches the login page, its form posts to the local port, and
    // the redirect lands on game.php with the game's cookie.
    std::string dom = chromiumDom(wendgate, "/login.php");
    EXPECT_NE(dom.find("<p id=\"printed\">printed for /game.php</p>"), std::string::npos) << dom;
    ASSERT_EQ(game.loggedInCookie(), sessionCookie);
    auto gameRequests = game.requestsFor("/game.php");
    ASSERT_FALSE(gameRequests.empty()) << wendgate.process->output();
    EXPECT_EQ(gameRequests.back().header("Cookie"), sessionCookie);
    EXPECT_NE(wendgate.process->output().find("Logging in as Tester (ascension 12)\n"), std::string::npos);

    const std::vector<std::string> cookie = {"-H", "Cookie: " + sessionCookie};
    auto main = wendgate.curl("/main.php?x=1", cookie);
    EXPECT_NE(bodyOf(main.output).find("printed for /main.php"), std::string::npos) << main.output;
    ASSERT_TRUE(proxytest::eventually([&] {
        return sqlite(logDb, "SELECT count(*) FROM pageloads WHERE requestedurl = '/main.php?x=1' AND "
                             "statusbefore LIKE '{\"status\":{\"name\":\"Tester\"%' AND statusafter LIKE '{%';") == "1\n";
    })) << sqlite(logDb, "SELECT requestedurl, statusbefore, statusafter FROM pageloads;");
    EXPECT_EQ(sqlite(logDb, "SELECT count(*) > 0 FROM pageloads WHERE requestedurl = 'game.php' OR requestedurl = '/game.php';"),
              "1\n");

    auto set = wendgate.curl("/custom-settings?pwd=0123abcd",
                             {"-H", "Cookie: " + sessionCookie, "--data-raw",
                              "action=set+state&stateset=character&name=favourite&value=bread"});
    EXPECT_NE(bodyOf(set.output).find("Empty page."), std::string::npos) << set.output;
    ASSERT_TRUE(proxytest::eventually(
        [&] { return sqlite(stateDb, "SELECT value FROM character WHERE name = 'favourite';") == "bread\n"; }));

    wendgate.curl("/logout.php", cookie);
    EXPECT_NE(game.actionBar().find("favourite"), std::string::npos) << game.actionBar();
    auto stores = game.requestsFor("/actionbar.php");
    ASSERT_FALSE(stores.empty());
    EXPECT_LT(stores.back().index, game.requestsFor("/logout.php").at(0).index);
    EXPECT_EQ(game.loggedInCookie(), std::nullopt);

    // The setting is gone from this computer; the next login brings it back.
    sqlite(stateDb, "DELETE FROM character WHERE name = 'favourite';");
    auto again = wendgate.curl("/login.php", {"--data-raw", "loginname=Tester&password="});
    EXPECT_TRUE(again.output.starts_with("HTTP/1.1 302 \r\n")) << again.output;
    EXPECT_NE(again.output.find("\r\nLocation: game.php\r\n"), std::string::npos);
    EXPECT_TRUE(proxytest::eventually(
        [&] { return sqlite(stateDb, "SELECT value FROM character WHERE name = 'favourite';") == "bread\n"; }))
        << wendgate.process->output();
}

// The HTTPS login goes to port 443 of the game's host, where a stand-in
// with a certificate of the test CA answers it.
TEST_F(PlayThrough, HttpsLoginOnPrivilegedPortRedirectsWithOneLocation) {
    auto& certificates = testsupport::TestCertificates::shared();
    std::unique_ptr<testsupport::ScriptedServer> tls;
    try {
        tls = std::make_unique<testsupport::ScriptedServer>(
            [this](const RecordedRequest&) {
                game.logIn(sessionCookie);
                return ScriptedReply::raw(testsupport::replyWithLength(
                    302, "welcome", {{"Set-Cookie", sessionCookie + "; path=/; httponly"}, {"Location", "/game.php"}}));
            },
            testsupport::ServerOptions{443, testsupport::TlsServerConfig{certificates.localhost.certificateFile,
                                                                         certificates.localhost.keyFile}});
    } catch (const std::system_error&) {
        GTEST_SKIP() << "cannot listen on port 443";
    }
    WendgateProcess wendgate(game.url("/"), workDir.path(), {{"SSL_CERT_FILE", certificates.caFile()}});
    auto login = wendgate.curl("/login.php", {"--data-raw", "loginname=Tester&password=secret"});
    EXPECT_EQ(login.output.substr(0, login.output.find("\r\n\r\n") + 4),
              "HTTP/1.1 302 \r\nSet-Cookie: " + sessionCookie +
                  "; path=/; httponly\r\nLocation: game.php\r\nContent-Type: text/html; charset=UTF-8\r\n"
                  "Cache-Control: no-cache\r\n\r\n");
    EXPECT_NE(wendgate.process->output().find("Logging in over https...\n"), std::string::npos);
    ASSERT_EQ(tls->requests().size(), 1u);
    EXPECT_EQ(tls->requests()[0].body, "loginname=Tester&password=secret");
}

}  // namespace
}  // namespace wendgate
