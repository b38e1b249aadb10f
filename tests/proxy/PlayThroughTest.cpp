// A player's session through the real program, every step in headless
// Chromium with one profile: log in through the game's login form, play
// pages that the scripts rewrite and the ascension log records, poll chat,
// change a setting, log out (the settings go to the game first) and log in
// again (the settings come back); against a plain game server and against
// one that speaks only TLS on a port of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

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
const std::string secondSessionCookie = "PHPSESSID=ffeeddccbbaa99887766554433221100";

// The game's login page: a form that sends itself, as a player would.
std::string loginPageWith(const std::string& password) {
    return "<html><body><form method=\"post\" action=\"/login.php\">"
           "<input name=\"loginname\" value=\"Tester\"><input name=\"password\" value=\"" +
           password + "\"></form><script>document.forms[0].submit();</script></body></html>";
}
const std::string loginPage = loginPageWith("");

// A game page with a form that sends the player's new setting to the
// settings page, as a player pressing its button would.
const std::string settingsFormPage =
    "<html><body><form method=\"post\" action=\"/custom-settings?pwd=0123abcd\">"
    "<input type=\"hidden\" name=\"action\" value=\"set state\">"
    "<input type=\"hidden\" name=\"stateset\" value=\"character\">"
    "<input type=\"hidden\" name=\"name\" value=\"favourite\">"
    "<input type=\"hidden\" name=\"value\" value=\"bread\">"
    "</form><script>document.forms[0].submit();</script></body></html>";

// The first game page plays on as a player would, one page after another
// in a frame (the browser keeps its session cookie only while it runs):
// a page, a chat poll, the settings form, the logout and a second login.
// Each page's text is written into "steps" once the frame shows it.
const std::string playerPage = R"(<html><body><iframe id="f"></iframe><pre id="steps"></pre><script>
var steps = [["/main.php?x=1", "/main.php"], ["/newchatmessages.php?lasttime=0", "/newchatmessages.php"],
             ["/account.php", "/custom-settings"],
             ["/logout.php", "/logout.php"], ["/login.php", "/game.php"]];
var i = 0, frame = document.getElementById("f"), out = document.getElementById("steps");
frame.onload = function() {
  if (i >= steps.length || frame.contentWindow.location.pathname != steps[i][1]) return;
  out.textContent += "step " + steps[i][1] + ": " + frame.contentDocument.body.textContent + "\n";
  if (++i < steps.length) frame.src = steps[i][0]; else out.textContent += "all steps done\n";
};
frame.src = steps[0][0];
</script></body></html>)";

class PlayThrough : public ::testing::Test {
protected:
    PlayThrough() = default;
    PlayThrough(testsupport::ServerOptions gameOptions, std::string password)
        : game(std::move(gameOptions)), password(std::move(password)) {}

    testsupport::TempDir workDir, profile;
    StandInGame game;
    // What the login form sends: empty for the plain login, else the login
    // goes over https.
    std::string password;
    std::vector<testsupport::EnvSetting> environment;

    // The game's pages of a play-through. `atLogout` runs in the game's
    // thread as a logout reaches it, before its answer. The game's threads
    // call the answer until the game is gone, so it holds only copies.
    void playerPages(std::function<void()> atLogout = {}) {
        auto gamePages = std::make_shared<std::atomic<int>>(0);
        game.setOverride([gamePages, password = password, atLogout = std::move(atLogout)](
                             const RecordedRequest& r) -> std::optional<ScriptedReply> {
            if (StandInGame::pathAndQueryOf(r.target) == "/logout.php" && atLogout) atLogout();
            if (StandInGame::pathAndQueryOf(r.target) == "/game.php" && (*gamePages)++ == 0)
                return ScriptedReply::raw(testsupport::replyWithLength(200, playerPage, {}));
            if (r.method == "GET" && StandInGame::pathAndQueryOf(r.target) == "/login.php")
                return ScriptedReply::raw(testsupport::replyWithLength(200, loginPageWith(password), {}));
            if (r.method == "GET" && StandInGame::pathAndQueryOf(r.target) == "/account.php")
                return ScriptedReply::raw(testsupport::replyWithLength(200, settingsFormPage, {}));
            return std::nullopt;
        });
    }

    void SetUp() override {
        game.setNextSessionCookie(sessionCookie);
        playerPages();
        std::filesystem::create_directories(workDir.file("scripts"));
        script("process-page", R"(return function(p) return p.text end)");
        script("printer", R"(return function(p)
            return (p.text:gsub("</body>", "<p id=\"printed\">printed for " .. p.path .. "</p></body>"))
        end)");
        script("automate", R"(return function(p) return p.text end)");
        // The requested page through submit_page.
        script("intercept", testsupport::readFile(WENDGATE_TEST_DATA_DIR "/scripts/intercept.lua"));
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

    // Searches every file the program wrote (its text logs and databases
    // among them) and its console for each secret; the names of the files
    // searched.
    std::vector<std::string> expectNowhere(const std::vector<std::string>& secrets, const WendgateProcess& wendgate) {
        std::vector<std::string> searched;
        for (const auto& root : {workDir.path(), wendgate.dataDir.path()}) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                if (!entry.is_regular_file() || entry.path().string().find("/scripts/") != std::string::npos) continue;
                std::string contents = testsupport::readFile(entry.path().string());
                searched.push_back(entry.path().filename().string());
                for (const auto& secret : secrets)
                    EXPECT_EQ(contents.find(secret), std::string::npos) << secret << " in " << entry.path();
            }
        }
        for (const std::string name : {"timing-log.txt", "lua-log.txt", "http-log.txt", "files-downloaded.txt",
                                       "character-Tester.state.sqlite3", "Tester-12.ascension-log.sqlite3"})
            EXPECT_NE(std::find(searched.begin(), searched.end(), name), searched.end()) << name << " was not written";
        const std::string console = wendgate.process->output() + wendgate.process->errors();
        for (const auto& secret : secrets)
            EXPECT_EQ(console.find(secret), std::string::npos) << secret << " on the console";
        return searched;
    }

    void playThrough();

    // The game's HTTPS login on port 443 of its host, with a certificate of
    // the test CA; nothing when the port cannot be had.
    std::unique_ptr<testsupport::ScriptedServer> httpsLogin() {
        auto& certificates = testsupport::TestCertificates::shared();
        try {
            return std::make_unique<testsupport::ScriptedServer>(
                [this](const RecordedRequest&) {
                    game.logIn(sessionCookie);
                    return ScriptedReply::raw(testsupport::replyWithLength(
                        302, "welcome",
                        {{"Set-Cookie", sessionCookie + "; path=/; httponly"}, {"Location", "/game.php"}}));
                },
                testsupport::ServerOptions{443, testsupport::TlsServerConfig{certificates.localhost.certificateFile,
                                                                             certificates.localhost.keyFile}});
        } catch (const std::system_error&) {
            return nullptr;
        }
    }
};

void PlayThrough::playThrough() {
    WendgateProcess wendgate(game.url("/"), workDir.path(), environment);
    const std::string logDb = wendgate.dataDir.path() + "/logs/raw/Tester-12.ascension-log.sqlite3";
    const std::string stateDb = wendgate.dataDir.path() + "/state/character-Tester.state.sqlite3";

    // The setting is removed from this computer while the player is logged
    // out, so that only the second login can bring it back.
    auto settingRemoved = std::make_shared<std::atomic<bool>>(false);
    playerPages([this, stateDb, settingRemoved] {
        sqlite(stateDb, "DELETE FROM character WHERE name = 'favourite';");
        game.setNextSessionCookie(secondSessionCookie);
        *settingRemoved = true;
    });

    // Chromium fetches the login page, its form posts to the local port, the
    // redirect lands on game.php with the game's cookie, and the player page
    // there walks through the rest.
    std::string dom = chromiumDom(wendgate, "/login.php");
    ASSERT_NE(dom.find("all steps done"), std::string::npos) << dom << wendgate.process->output();
    EXPECT_NE(dom.find("<p id=\"printed\">printed for /game.php</p>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("step /main.php: page /main.php?x=1printed for /main.php"), std::string::npos) << dom;
    EXPECT_NE(dom.find("step /newchatmessages.php: page /newchatmessages.php?lasttime=0"), std::string::npos) << dom;
    EXPECT_NE(dom.find("step /custom-settings: Empty page."), std::string::npos) << dom;
    EXPECT_NE(dom.find("step /logout.php: logged out"), std::string::npos) << dom;
    EXPECT_NE(dom.find("step /game.php: page /game.phpprinted for /game.php"), std::string::npos) << dom;
    EXPECT_NE(wendgate.process->output().find("Logging in as Tester (ascension 12)\n"), std::string::npos);
    EXPECT_TRUE(*settingRemoved);

    // The browser sent the game's cookie with the pages it played.
    auto mainRequests = game.requestsFor("/main.php");
    ASSERT_FALSE(mainRequests.empty());
    EXPECT_EQ(mainRequests.back().header("Cookie"), sessionCookie);
    ASSERT_TRUE(proxytest::eventually([&] {
        return sqlite(logDb, "SELECT count(*) FROM pageloads WHERE requestedurl = '/main.php?x=1' AND "
                             "statusbefore LIKE '{\"status\":{\"name\":\"Tester\"%' AND statusafter LIKE '{%';") == "1\n";
    })) << sqlite(logDb, "SELECT requestedurl, statusbefore, statusafter FROM pageloads;");
    EXPECT_EQ(sqlite(logDb, "SELECT count(*) > 0 FROM pageloads WHERE requestedurl = 'game.php' OR requestedurl = '/game.php';"),
              "1\n");

    // The settings went to the game before the logout.
    EXPECT_NE(game.actionBar().find("favourite"), std::string::npos) << game.actionBar();
    ASSERT_FALSE(game.requestsFor("/logout.php").empty());
    int logoutIndex = game.requestsFor("/logout.php").at(0).index;
    bool storedBeforeLogout = false;
    for (const auto& r : game.requestsFor("/actionbar.php"))
        storedBeforeLogout |= r.method == "POST" && r.index < logoutIndex && r.body.find("favourite") != std::string::npos;
    EXPECT_TRUE(storedBeforeLogout);

    // The second login, with its own cookie, brought the setting back.
    EXPECT_EQ(game.loggedInCookie(), secondSessionCookie);
    EXPECT_EQ(game.requestsFor("/game.php").back().header("Cookie"), secondSessionCookie);
    EXPECT_TRUE(proxytest::eventually(
        [&] { return sqlite(stateDb, "SELECT value FROM character WHERE name = 'favourite';") == "bread\n"; }))
        << wendgate.process->output();
    EXPECT_FALSE(game.requestsFor("/newchatmessages.php").empty());
    EXPECT_FALSE(game.requestsFor("/api.php").empty());
}

TEST_F(PlayThrough, LogInPlayChangeASettingLogOutAndLogInAgain) { playThrough(); }

// The game server speaks only TLS, on a port of its own: every request of
// the session reaches it (a plain one would fail its handshake), over a few
// kept-alive connections.
class PlayThroughOverTls : public PlayThrough {
protected:
    PlayThroughOverTls()
        : PlayThrough(testsupport::ServerOptions{0, testsupport::TlsServerConfig{
                                                        testsupport::TestCertificates::shared().localhost.certificateFile,
                                                        testsupport::TestCertificates::shared().localhost.keyFile}},
                      "secret") {
        environment = {{"SSL_CERT_FILE", testsupport::TestCertificates::shared().caFile()}};
    }
};

TEST_F(PlayThroughOverTls, LogInPlayChatLogOutAndLogInAgainOnAnHttpsServer) {
    playThrough();
    auto requests = game.requests();
    for (const auto& login : game.requestsFor("/login.php")) {
        if (login.method == "POST") {
            EXPECT_EQ(login.body, "loginname=Tester&password=secret");
        }
    }
    std::set<int> connections;
    for (const auto& r : requests) connections.insert(r.connection);
    // Each login is a request of its own; the session's pages share theirs.
    EXPECT_LT(connections.size(), requests.size() / 2) << requests.size() << " requests";
}

// The HTTPS login goes to port 443 of the game's host, where a stand-in
// with a certificate of the test CA answers it.
TEST_F(PlayThrough, HttpsLoginOnPrivilegedPortRedirectsWithOneLocationAndLandsOnTheGame) {
    auto& certificates = testsupport::TestCertificates::shared();
    std::unique_ptr<testsupport::ScriptedServer> tls = httpsLogin();
    if (!tls) GTEST_SKIP() << "cannot listen on port 443";
    WendgateProcess wendgate(game.url("/"), workDir.path(), {{"SSL_CERT_FILE", certificates.caFile()}});
    auto login = wendgate.curl("/login.php", {"--data-raw", "loginname=Tester&password=secret"});
    EXPECT_EQ(login.output.substr(0, login.output.find("\r\n\r\n") + 4),
              "HTTP/1.1 302 \r\nSet-Cookie: " + sessionCookie +
                  "; path=/; httponly\r\nLocation: game.php\r\nContent-Type: text/html; charset=UTF-8\r\n"
                  "Cache-Control: no-cache\r\n\r\n");
    EXPECT_NE(wendgate.process->output().find("Logging in over https...\n"), std::string::npos);
    ASSERT_EQ(tls->requests().size(), 1u);
    EXPECT_EQ(tls->requests()[0].body, "loginname=Tester&password=secret");

    // The same login from the game's form in Chromium lands on game.php.
    game.setOverride([](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        if (r.method == "GET" && StandInGame::pathAndQueryOf(r.target) == "/login.php") {
            std::string page = loginPage;
            page.replace(page.find("value=\"\""), 8, "value=\"secret\"");
            return ScriptedReply::raw(testsupport::replyWithLength(200, page, {}));
        }
        return std::nullopt;
    });
    std::string dom = chromiumDom(wendgate, "/login.php");
    EXPECT_NE(dom.find("page /game.php<p id=\"printed\">printed for /game.php</p>"), std::string::npos) << dom;
    ASSERT_EQ(tls->requests().size(), 2u);
    EXPECT_EQ(tls->requests()[1].body, "loginname=Tester&password=secret");
    ASSERT_FALSE(game.requestsFor("/game.php").empty());
    EXPECT_EQ(game.requestsFor("/game.php").back().header("Cookie"), sessionCookie);
}

// Markup in what an error page shows, in the browser: a script's error, a
// settings action's name (answered 500) and a game reply in a script's
// wrong result. None of it may act on Wendgate's origin.
TEST_F(PlayThrough, ErrorPagesShowMarkupAsTextInTheBrowser) {
    // Were it markup, its handler would rename the player's page.
    const std::string markup = "<img id=injected src=x onerror=top.document.title=id>";
    script("process-page",
           "return function(p) if p.path == '/broken.php' then error('" + markup + "') end return p.text end");
    script("intercept", R"(return function(r)
        if r.requestpath == "/reply.php" then return (submit_page("GET", "/reply.php")) end
        local params = loadstring(parse_table_string(r.raw_input_params))()
        if r.request_type == "GET" and r.requestquery == "" then params = nil end
        return submit_page(r.request_type, r.requestpath, params)
    end)");
    const std::string steps = R"(<html><head><title>steps</title></head><body><iframe id="f"></iframe><pre id="out"></pre><script>
document.cookie = ")" + sessionCookie + R"(; path=/";
var steps = ["/broken.php", "/custom-settings?pwd=0123abcd&action=" + encodeURIComponent(")" + markup + R"("), "/reply.php"];
var i = 0, frame = document.getElementById("f"), out = document.getElementById("out");
frame.onload = function() {
  var d = frame.contentDocument;
  var acts = d.getElementById("injected") != null;
  var shown = d.body != null && d.body.textContent.indexOf("<img id=injected") >= 0;
  out.textContent += "step " + i + ": " + (acts ? "markup acts" : "no markup") + ", " + (shown ? "shown as text" : "not shown") + "\n";
  if (++i < steps.length) frame.src = steps[i]; else out.textContent += "all steps done\n";
};
frame.src = steps[0];
</script></body></html>)";
    game.logIn(sessionCookie);
    game.setOverride([steps, markup](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        std::string target = StandInGame::pathAndQueryOf(r.target);
        if (target == "/start.php") return ScriptedReply::raw(testsupport::replyWithLength(200, steps, {}));
        if (target == "/reply.php") return ScriptedReply::raw(testsupport::replyWithLength(200, markup, {}));
        return std::nullopt;
    });
    WendgateProcess wendgate(game.url("/"), workDir.path());
    std::string dom = chromiumDom(wendgate, "/start.php");
    ASSERT_NE(dom.find("all steps done"), std::string::npos) << dom << wendgate.process->output();
    for (const char* step : {"step 0", "step 1", "step 2"})
        EXPECT_NE(dom.find(std::string(step) + ": no markup, shown as text"), std::string::npos) << step << dom;
    EXPECT_NE(dom.find("<title>steps</title>"), std::string::npos) << dom;
    EXPECT_NE(wendgate.process->output().find("Custom settings action not recognized"), std::string::npos);
    // The settings page's answer echoes the action as plain text that no
    // browser may take for a page.
    std::string answer =
        wendgate.curl("/custom-settings?pwd=0123abcd&action=%3Cimg%20id%3Dinjected%3E", {"-b", sessionCookie}).output;
    std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 500 \r\nContent-Type: text/plain; charset=UTF-8\r\n")) << head;
    EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
    EXPECT_NE(answer.find("<img id=injected>"), std::string::npos) << answer;
}

// Every file a play-through leaves and every console line, searched for the
// secrets it handled: the login's password, passwords of a game form and of
// a query, the session's form token (in queries, forms, the api.php status
// and the game's own pages) and the session cookie.
TEST_F(PlayThrough, NoFileOrConsoleLineHoldsAPasswordTheFormTokenOrTheCookie) {
    const std::string token = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
    const std::string cookieValue = sessionCookie.substr(sessionCookie.find('=') + 1);
    testsupport::CharacterStatus character = game.character();
    character.pwd = token;
    game.setCharacter(character);
    // The game's pages carry the token in links, forms and scripts.
    const std::string tokenPage = "<html><body><a href=\"inv_use.php?whichitem=1&amp;pwd=" + token +
                                  "\">use</a><form><input type=hidden name=pwd value=\"" + token +
                                  "\"></form><script>var pwdhash = \"" + token + "\";</script></body></html>";
    game.setOverride([tokenPage](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        if (StandInGame::pathAndQueryOf(r.target) == "/main.php")
            return ScriptedReply::raw(testsupport::replyWithLength(200, tokenPage, {}));
        return std::nullopt;
    });

    auto& certificates = testsupport::TestCertificates::shared();
    // Without port 443 the login goes over plain HTTP, without a password.
    std::unique_ptr<testsupport::ScriptedServer> tls = httpsLogin();
    WendgateProcess wendgate(game.url("/"), workDir.path(), {{"SSL_CERT_FILE", certificates.caFile()}});
    const std::vector<std::string> secrets = {token, cookieValue, "Hunter2Secret", "QueryPass5", "OldPass9",
                                              "NewPass7"};

    wendgate.curl("/login.php", {"--data-raw", tls ? "loginname=Tester&password=Hunter2Secret"
                                                   : "loginname=Tester&password="});
    ASSERT_EQ(game.loggedInCookie(), sessionCookie) << wendgate.process->output();
    auto play = [&](const std::string& path, std::vector<std::string> options = {}) {
        options.insert(options.end(), {"-b", sessionCookie});
        return wendgate.curl(path, options).output;
    };
    play("/main.php");
    play("/api.php?what=status&for=wendgate");
    play("/inv_use.php?pwd=" + token + "&whichitem=1");
    play("/account.php?password=QueryPass5");
    play("/account.php", {"--data-raw", "action=changepw&oldpassword=OldPass9&newpassword=NewPass7&pwd=" + token});
    play("/custom-settings?pwd=" + token,
         {"--data-raw", "action=set+state&stateset=character&name=favourite&value=bread"});
    play("/custom-store-settings?pwd=" + token);
    play("/custom-load-settings?pwd=" + token);
    play("/wendgate-automation-script?pwd=" + token + "&go=1");
    play("/custom-logs");
    EXPECT_NE(play("/custom-logs?which=Tester-12").find("<html>"), std::string::npos);
    play("/logout.php?pwd=" + token);

    // The game got every secret as it was sent.
    ASSERT_FALSE(game.requestsFor("/account.php").empty());
    EXPECT_EQ(StandInGame::pathAndQueryOf(game.requestsFor("/account.php").front().target),
              "/account.php?password=QueryPass5");
    EXPECT_NE(game.requestsFor("/account.php").back().body.find("oldpassword=OldPass9&newpassword=NewPass7&pwd=" + token),
              std::string::npos);
    if (tls) {
        EXPECT_EQ(tls->requests().at(0).body, "loginname=Tester&password=Hunter2Secret");
    }

    // Everything is written once the last row and the logout's lines are
    // (the logout's own row is not: the game is logged out for its status).
    const std::string logDb = wendgate.dataDir.path() + "/logs/raw/Tester-12.ascension-log.sqlite3";
    ASSERT_TRUE(proxytest::eventually([&] {
        return sqlite(logDb, "SELECT count(*) FROM pageloads WHERE requestedurl LIKE '%automation-script%';") ==
                   "1\n" &&
               testsupport::readFile(workDir.file("lua-log.txt")).find("logout.php") != std::string::npos &&
               testsupport::readFile(workDir.file("http-log.txt")).find("logout.php") != std::string::npos;
    })) << wendgate.process->output();
    EXPECT_NE(sqlite(logDb, "SELECT count(*) FROM pageloads WHERE parameters LIKE '%oldpassword%';"), "0\n");

    // (The report read the log in place: no work file was written.)
    std::vector<std::string> searched = expectNowhere(secrets, wendgate);
    EXPECT_NE(std::find(searched.begin(), searched.end(), "parsed-log-Tester-12.html"), searched.end());
}

// The same through the other spellings the game reads a secret's name in:
// capitals, percent-encoded names, and the parts of a multipart form.
TEST_F(PlayThrough, NoFileOrConsoleLineHoldsASecretSentUnderAnotherSpelling) {
    WendgateProcess wendgate(game.url("/"), workDir.path());
    wendgate.curl("/login.php", {"--data-raw", "loginname=Tester&password="});
    ASSERT_EQ(game.loggedInCookie(), sessionCookie) << wendgate.process->output();
    auto play = [&](const std::string& path, std::vector<std::string> options = {}) {
        options.insert(options.end(), {"-b", sessionCookie});
        return wendgate.curl(path, options).output;
    };
    play("/account.php?PWD=UpperToken1&which=1");
    play("/account.php", {"--data-raw", "Pwd=UpperToken2&NEWPASSWORD=UpperPass3"});
    play("/account.php?%70wd=EncodedToken4&which=2");
    play("/account.php", {"--data-raw", "pass%77ord=EncodedPass5&%50%57%44=EncodedToken6"});
    play("/account.php", {"-F", "action=changepw", "-F", "password=MultiPass7", "-F", "pwd=MultiToken8"});
    play("/main.php?last=1");

    // The game read every field as it was sent (the fields pass through
    // the tests' intercept.lua, which hands them on decoded).
    auto account = game.requestsFor("/account.php");
    ASSERT_EQ(account.size(), 5u);
    auto queryOf = [](const RecordedRequest& r) { return KoL::decodeFormFields(r.target.substr(r.target.find('?') + 1)); };
    EXPECT_EQ(queryOf(account[0]), (KoL::FormParameters{{"PWD", "UpperToken1"}, {"which", "1"}}));
    EXPECT_EQ(KoL::decodeFormFields(account[1].body),
              (KoL::FormParameters{{"Pwd", "UpperToken2"}, {"NEWPASSWORD", "UpperPass3"}}));
    EXPECT_EQ(queryOf(account[2]), (KoL::FormParameters{{"pwd", "EncodedToken4"}, {"which", "2"}}));
    EXPECT_EQ(KoL::decodeFormFields(account[3].body),
              (KoL::FormParameters{{"password", "EncodedPass5"}, {"PWD", "EncodedToken6"}}));
    for (const char* secret : {"MultiPass7", "MultiToken8"})
        EXPECT_NE(account[4].body.find(secret), std::string::npos) << account[4].body;

    const std::string logDb = wendgate.dataDir.path() + "/logs/raw/Tester-12.ascension-log.sqlite3";
    ASSERT_TRUE(proxytest::eventually([&] {
        return sqlite(logDb, "SELECT count(*) FROM pageloads WHERE requestedurl LIKE '%last=1%';") == "1\n" &&
               testsupport::readFile(workDir.file("lua-log.txt")).find("last=1") != std::string::npos &&
               testsupport::readFile(workDir.file("http-log.txt")).find("last=1") != std::string::npos;
    })) << wendgate.process->output();
    EXPECT_EQ(sqlite(logDb, "SELECT count(*) FROM pageloads WHERE requestedurl LIKE '/account.php%';"), "5\n");
    expectNowhere({"UpperToken1", "UpperToken2", "UpperPass3", "EncodedToken4", "EncodedPass5", "EncodedToken6",
                   "MultiPass7", "MultiToken8"},
                  wendgate);
}

}  // namespace
}  // namespace wendgate
