// The real program against a stand-in game server on the loopback
// interface, driven by curl and by a headless Chromium.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/Threads.h"
#include "base/Util.h"
#include "proxy/ProxyFixture.h"
#include "proxy/WendgateProcess.h"
#include "support/Chromium.h"
#include "support/Files.h"
#include "support/ScriptedServer.h"

namespace wendgate {
namespace {

using proxytest::WendgateProcess;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

// The path and query of a request target, which the proxy writes in
// absolute form.
std::string pathOf(const std::string& target) {
    auto scheme = target.find("://");
    if (scheme == std::string::npos) return target;
    auto path = target.find('/', scheme + 3);
    return path == std::string::npos ? "/" : target.substr(path);
}

// Returns what follows the first blank line, skipping its four bytes. An answer without a blank
// line gives an empty body, so a comparison fails instead of throwing.
std::string bodyOf(const std::string& answer) {
    auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

using proxytest::Gate;

class WendgateBinary : public ::testing::Test {
protected:
    // Declared before game, whose initializer copies it. Opening this one releases the handler
    // too, so the copies share one state.
    Gate gate;
    testsupport::TempDir workDir;
    ScriptedServer game{[gate = gate](const RecordedRequest& request) {
        std::string path = pathOf(request.target);
        // The answer to this path is held until the gate opens, which keeps a page job busy for as
        // long as a test wants.
        if (path == "/blocked.php") gate.pass();
        if (path == "/broken.php") return ScriptedReply::reset();
        // The path in the body tells a test which request an answer belongs to.
        return ScriptedReply::raw(testsupport::replyWithLength(200, "game page " + path,
                                                               {{"Content-Type", "text/html; charset=UTF-8"}}));
    }};

    // Runs even when an ASSERT has ended the test early; without it a handler could still be
    // waiting at the gate when the server is destroyed.
    void TearDown() override { gate.open(); }

    void identityScripts() { proxytest::installFixtureScripts(workDir.path()); }

    // The path is compared with its query, so a request for "/main.php?x=1" is not found under
    // "/main.php".
    std::vector<RecordedRequest> gameRequestsFor(const std::string& path) const {
        std::vector<RecordedRequest> found;
        for (const auto& request : game.requests())
            if (pathOf(request.target) == path) found.push_back(request);
        return found;
    }
};

TEST_F(WendgateBinary, AnswersTheLivenessPathWithAndWithoutAQueryOnItsPort) {
    WendgateProcess wendgate(game.url("/"), workDir.path());
    const std::string alive =
        "HTTP/1.1 200 \r\nContent-Type: text/plain; charset=UTF-8\r\nCache-Control: no-cache\r\nX-Content-Type-Options: "
        "nosniff\r\n\r\nWendgate is alive.";
    EXPECT_EQ(wendgate.curl("/wendgate-test").output, alive);
    EXPECT_EQ(wendgate.curl("/wendgate-test?x=1&y").output, alive);
    EXPECT_EQ(wendgate.curl("/wendgate-test", {"-d", "a=b"}).output, alive);
    EXPECT_TRUE(game.requests().empty());
}

TEST_F(WendgateBinary, SaysWhereToPointTheBrowserWithThePortThatWasBound) {
    WendgateProcess wendgate(game.url("/"), workDir.path());
    // WENDGATE_PORT is 0 here: the line names the port the system picked.
    EXPECT_NE(wendgate.port, 0);
    // Only the beginning is compared, because the data update prints more lines during start-up.
    EXPECT_TRUE(wendgate.process->output().starts_with(
        "Starting...\nWendgate 3.0-beta-5: open http://127.0.0.1:" + std::to_string(wendgate.port) +
        "/ in your browser (game server " + game.url("/") + ", data folder " + wendgate.dataDir.path() + "/)\n"))
        << wendgate.process->output();
}

TEST_F(WendgateBinary, RelaysAPageWithTheBrowsersCookieAndTheUpstreamUserAgent) {
    identityScripts();
    WendgateProcess wendgate(game.url("/"), workDir.path());
    const std::string safari = "Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15";
    auto answer = wendgate.curl("/main.php?x=1", {"-H", "Cookie: PHPSESSID=abc123; other=1", "-A", safari});
    EXPECT_EQ(answer.output,
              "HTTP/1.1 200 \r\nContent-Type: text/html; charset=UTF-8\r\nCache-Control: no-cache\r\n\r\n"
              "game page /main.php?x=1");
    auto seen = gameRequestsFor("/main.php?x=1");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("Cookie"), "PHPSESSID=abc123; other=1");
    // This agent names Safari but not Chrome, so the proxy adds a tail containing "Chrome/version"
    // to its own prefix. The agent below already names Chrome and gets the prefix alone.
    EXPECT_EQ(seen[0].header("User-Agent"),
              "wendgate/3.0-beta-5 (linux) " + safari + " NginxSafariBugWorkaround/1.0 (Faking Chrome/version)");

    const std::string chrome = "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0.0.0 Safari/537.36";
    wendgate.curl("/inventory.php", {"-A", chrome});
    auto second = gameRequestsFor("/inventory.php");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].header("User-Agent"), "wendgate/3.0-beta-5 (linux) " + chrome);
    // The second call sent no cookie, so none may arrive: the cookie of the first request must not
    // carry over.
    EXPECT_EQ(second[0].header("Cookie"), std::nullopt);
}

TEST_F(WendgateBinary, RelaysAPostBodyAsFormParametersAndReducesLeadingSlashes) {
    identityScripts();
    WendgateProcess wendgate(game.url("/"), workDir.path());
    auto posted = wendgate.curl("/choice.php", {"--data-raw", "whichchoice=1&option=2&text=a+b%21"});
    EXPECT_EQ(bodyOf(posted.output), "game page /choice.php");
    auto seen = gameRequestsFor("/choice.php");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    // The fields are compared after decoding, so the proxy may encode them in its own way;
    // "a+b%21" has to come out as "a b!".
    EXPECT_EQ(KoL::decodeFormFields(seen[0].body),
              (KoL::FormParameters{{"whichchoice", "1"}, {"option", "2"}, {"text", "a b!"}}));

    // With --path-as-is curl leaves the path as typed, so it is the proxy that turns the two
    // slashes into one.
    auto reduced = wendgate.curl("//x.php?y=1", {"--path-as-is"});
    EXPECT_EQ(bodyOf(reduced.output), "game page /x.php?y=1");
    EXPECT_EQ(gameRequestsFor("/x.php?y=1").size(), 1u);
}

TEST_F(WendgateBinary, ChatIsAnsweredWhileAPageJobIsBlocked) {
    identityScripts();
    WendgateProcess wendgate(game.url("/"), workDir.path());
    // Curl runs on another thread while the test goes on; calling blocked() later waits for its
    // answer. The port is copied, so the thread needs no access to wendgate.
    auto blocked = KoL::forkWaiter([port = wendgate.port] {
        return proxytest::curlAt(port, "/blocked.php", {"-H", "Cookie: PHPSESSID=one"});
    });
    // The blocked page must have reached the game before the next one is sent; otherwise the
    // second could get ahead and nothing would wait.
    ASSERT_TRUE(game.waitForRequests(1));
    // Another page request waits behind the blocked one in the page worker.
    auto queued = KoL::forkWaiter([port = wendgate.port] {
        return proxytest::curlAt(port, "/main.php", {"-H", "Cookie: PHPSESSID=two"});
    });

    // The chat request carries the cookie of the waiting page, so it overtakes a page of its own
    // session as well.
    auto chat = wendgate.curl("/newchatmessages.php?lasttime=0", {"-H", "Cookie: PHPSESSID=two"});
    EXPECT_EQ(chat.output, "HTTP/1.1 200 \r\n\r\ngame page /newchatmessages.php?lasttime=0");
    // Checked before the gate opens: the game has not yet seen the second page, so it was still
    // waiting when the chat was answered.
    EXPECT_TRUE(gameRequestsFor("/main.php").empty());

    gate.open();
    EXPECT_EQ(bodyOf(blocked().output), "game page /blocked.php");
    EXPECT_EQ(bodyOf(queued().output), "game page /main.php");
}

TEST_F(WendgateBinary, WhileOneSessionsScriptLoopsAnotherSessionsPageIsAnswered) {
    // process-page.lua loops on these paths; every other script passes the
    // page. The limit stops a loop; it cannot stop one inside a C function
    // (a pattern that backtracks) or a finaliser (run with hooks off, also
    // when the state of the stopped "closing" run closes): those runs are
    // given up once they spent the limit and 2 s.
    identityScripts();
    std::ofstream(workDir.file("scripts/process-page.lua")) << R"lua(
local function stuck() while true do end end
return function(p)
  if p.path == '/loop.php' then
    while true do end
  elseif p.path == '/sethook.php' then
    debug.sethook()
    while true do end
  elseif p.path == '/pattern.php' then
    ('a'):rep(3000):find(('a*'):rep(6) .. 'b')
  elseif p.path == '/finaliser.php' then
    local u = newproxy(true)
    getmetatable(u).__gc = stuck
    u = nil
    collectgarbage()
  elseif p.path == '/closing.php' then
    kept = newproxy(true)
    getmetatable(kept).__gc = stuck
    while true do end
  end
  return p.text
end
)lua";
    WendgateProcess wendgate(game.url("/"), workDir.path(), {{"WENDGATE_SCRIPT_CPU_SECONDS", "1"}});
    struct Case {
        std::string path;
        bool givenUp;
    };
    const Case cases[] = {{"/loop.php", false},
                          {"/sethook.php", false},
                          {"/pattern.php", true},
                          {"/finaliser.php", true},
                          {"/closing.php", true}};
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        auto secondsSince = [](std::chrono::steady_clock::time_point from) {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        };
        auto looping = KoL::forkWaiter([port = wendgate.port, path = c.path] {
            return proxytest::curlAt(port, path, {"-H", "Cookie: PHPSESSID=one"});
        });
        ASSERT_TRUE(proxytest::eventually([&] { return !gameRequestsFor(c.path).empty(); })) << c.path;
        auto asked = std::chrono::steady_clock::now();
        auto other = wendgate.curl("/main.php", {"-H", "Cookie: PHPSESSID=two"});
        double otherTook = secondsSince(asked);
        EXPECT_EQ(bodyOf(other.output), "game page /main.php") << c.path;
        // The limit of 1 s and the 2 s after which a run is given up are CPU
        // time: on a loaded machine (CI runs many tests at once) the run gets
        // less than a core, so the bounds leave room for that; without the
        // give-up the page would wait for ever.
        EXPECT_LT(otherTook, c.givenUp ? 7.0 : 4.0) << c.path;

        std::string stopped = bodyOf(looping().output);
        EXPECT_LT(secondsSince(start), c.givenUp ? 7.5 : 4.5) << c.path;
        EXPECT_NE(stopped.find("process-page.lua error: error running code (scripts/process-page.lua):\nstopped: "
                               "the script ran for more than 1 s of CPU time (WENDGATE_SCRIPT_CPU_SECONDS)"),
                  std::string::npos)
            << c.path << ": " << stopped;
        EXPECT_NE(stopped.find("game page " + c.path), std::string::npos)
            << c.path << ": the fetched page with the error box";
    }
    // Each run given up is said once; the session goes on in a new state.
    std::string console = wendgate.process->output();
    std::size_t said = 0;
    for (auto at = console.find("scripts/process-page.lua could not be stopped"); at != std::string::npos;
         at = console.find("scripts/process-page.lua could not be stopped", at + 1))
        ++said;
    EXPECT_EQ(said, 3u) << console;
    EXPECT_EQ(bodyOf(wendgate.curl("/main.php", {"-H", "Cookie: PHPSESSID=one"}).output), "game page /main.php");
}

TEST_F(WendgateBinary, FailingJobIsAnswered500WithItsError) {
    identityScripts();
    WendgateProcess wendgate(game.url("/"), workDir.path());
    std::filesystem::remove(workDir.file("scripts/printer.lua"));
    auto answer = wendgate.curl("/main.php", {"-H", "Cookie: PHPSESSID=one"});
    EXPECT_TRUE(answer.output.starts_with(
        "HTTP/1.1 500 \r\nContent-Type: text/plain; charset=UTF-8\r\nCache-Control: no-cache\r\n"
        "X-Content-Type-Options: nosniff\r\n\r\nError:\n\n"))
        << answer.output;
    EXPECT_NE(bodyOf(answer.output).find("scripts/printer.lua"), std::string::npos) << answer.output;
    // The server goes on.
    identityScripts();
    EXPECT_EQ(bodyOf(wendgate.curl("/main.php", {"-H", "Cookie: PHPSESSID=two"}).output), "game page /main.php");
}

TEST_F(WendgateBinary, RefusesAForeignHostWithoutAskingTheGame) {
    WendgateProcess wendgate(game.url("/"), workDir.path());
    // The port is the right one, so the foreign host name alone is the reason for the refusal.
    auto answer = wendgate.curl("/main.php", {"-H", "Host: evil.example:" + std::to_string(wendgate.port),
                                              "-H", "Cookie: PHPSESSID=abc123"});
    EXPECT_TRUE(answer.output.starts_with("HTTP/1.1 403 \r\n")) << answer.output;
    std::string body = bodyOf(answer.output);
    // One line feed means that the refusal is a single line.
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 1);
    // Nothing was forwarded, so the session cookie did not reach the game either.
    EXPECT_TRUE(game.requests().empty());
}

TEST_F(WendgateBinary, RefusesAForeignOriginOnTheLoginPostAndTheBuiltInPages) {
    WendgateProcess wendgate(game.url("/"), workDir.path());
    const std::vector<std::string> foreign = {"-H", "Origin: https://evil.example"};
    auto login = wendgate.curl("/login.php", {"-H", "Origin: https://evil.example", "-d", "loginname=me&password="});
    EXPECT_TRUE(login.output.starts_with("HTTP/1.1 403 \r\n")) << login.output;
    // A plain GET with its action in the query, so the origin has to be checked for more than POST
    // requests.
    auto settings = wendgate.curl("/custom-settings?pwd=x&action=set+state", foreign);
    EXPECT_TRUE(settings.output.starts_with("HTTP/1.1 403 \r\n")) << settings.output;
    // The port is part of an origin: the same address with the next port number counts as foreign.
    auto otherPort = wendgate.curl("/custom-logs", {"-H", "Origin: http://127.0.0.1:" + std::to_string(wendgate.port + 1)});
    EXPECT_TRUE(otherPort.output.starts_with("HTTP/1.1 403 \r\n")) << otherPort.output;
    EXPECT_TRUE(game.requests().empty());

    // The local server's own origin, a request without one, and other pages pass.
    auto own = wendgate.curl("/custom-logs", {"-H", "Origin: http://localhost:" + std::to_string(wendgate.port)});
    EXPECT_FALSE(own.output.starts_with("HTTP/1.1 403 ")) << own.output;
    auto page = wendgate.curl("/main.php", {"-H", "Origin: https://evil.example", "-d", "a=b"});
    EXPECT_FALSE(page.output.starts_with("HTTP/1.1 403 ")) << page.output;
    // Shows that the request with the local origin went on to the game, not merely that its status
    // was something other than 403.
    EXPECT_FALSE(gameRequestsFor("/custom-logs").empty());
}

TEST_F(WendgateBinary, ListensOnTheLoopbackAddressOnly) {
    WendgateProcess wendgate(game.url("/"), workDir.path());
    char loopback[16];
    std::snprintf(loopback, sizeof loopback, "0100007F:%04X", wendgate.port);
    auto listeners = proxytest::listenersOn(wendgate.port);
    // A second listener, for instance on all addresses, would fail here; the check also protects
    // the access to the first element.
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners[0].localAddress, loopback);
    // Ties the listener to the started process, so another program on that port cannot satisfy the
    // test.
    EXPECT_TRUE(proxytest::holdsListener(wendgate.process->pid(), wendgate.port));
}

// The program started with the given settings over the ones every start
// here has (private folders, shipped scripts, no browser, no data hosts).
std::unique_ptr<testsupport::ChildProcess> startWith(const testsupport::TempDir& workDir,
                                                     std::vector<testsupport::EnvSetting> settings,
                                                     std::vector<std::string> arguments = {}) {
    // The program path goes in front, as the first entry of the argument list is the program
    // itself.
    arguments.insert(arguments.begin(), WENDGATE_BINARY);
    return std::make_unique<testsupport::ChildProcess>(
        arguments, proxytest::programEnvironment(workDir.file("data"), settings), workDir.path());
}

TEST_F(WendgateBinary, SecondInstanceOnTheSamePortNamesThePortAndTheSettingAndFails) {
    WendgateProcess first(game.url("/"), workDir.path());
    // The first instance runs on a port picked by the system, and the second is given that same
    // number.
    auto second = startWith(workDir, {{"WENDGATE_SERVER", game.url("/")}, {"WENDGATE_PORT", std::to_string(first.port)}});
    EXPECT_EQ(second->waitForExit(), 1);
    EXPECT_EQ(second->output(), "Starting...\nPort " + std::to_string(first.port) +
                                    " is in use (bind: Address already in use): stop the program that holds it "
                                    "(another Wendgate?) or set WENDGATE_PORT to a free port.\n");
    // The failed second start must leave the first instance answering.
    EXPECT_TRUE(proxytest::answersLiveness(first.port));
}

TEST_F(WendgateBinary, ABadSettingEndsTheStartWithOneLineAndStatus1) {
    identityScripts();
    std::ofstream(workDir.file("plain-file")) << "x";
    const std::pair<testsupport::EnvSetting, std::string> cases[] = {
        {{"WENDGATE_PORT", "abc"},
         "Setting WENDGATE_PORT=\"abc\" cannot be used: expected a whole number from 0 to 65535 (0 picks a free "
         "port)."},
        // Without its scheme every page was a 500 naming an empty host.
        {{"WENDGATE_SERVER", "www.kingdomofloathing.com"},
         "Setting WENDGATE_SERVER=\"www.kingdomofloathing.com\" cannot be used: expected an http:// or https:// "
         "URL with a host name (a port, when it names one, from 1 to 65535)."},
        // The start line printed the user and password.
        {{"WENDGATE_SERVER", "https://user:secret@127.0.0.1/"},
         "Setting WENDGATE_SERVER=\"https://***@127.0.0.1/\" cannot be used: expected an http:// or https:// URL "
         "with a host name (a port, when it names one, from 1 to 65535)."},
        // Port 80 was assumed.
        {{"WENDGATE_USE_PROXY_SERVER", "127.0.0.1"},
         "Setting WENDGATE_USE_PROXY_SERVER=\"127.0.0.1\" cannot be used: expected host:port, such as "
         "127.0.0.1:3128."},
        {{"WENDGATE_DIRECTORY", workDir.file("plain-file/data")},
         "Setting WENDGATE_DIRECTORY=\"" + workDir.file("plain-file/data") +
             "\" cannot be used: expected a folder that can be created and written; cannot create " +
             workDir.file("plain-file/data/state/") + ": Not a directory."},
        {{"WENDGATE_SCRIPT_MEMORY_MB", "1.5"},
         "Setting WENDGATE_SCRIPT_MEMORY_MB=\"1.5\" cannot be used: expected a whole number of 0 or more (0: no "
         "limit)."},
    };
    for (const auto& [setting, line] : cases) {
        auto wendgate = startWith(workDir, {{"WENDGATE_SERVER", game.url("/")}, setting});
        EXPECT_EQ(wendgate->waitForExit(), 1) << setting.name;
        EXPECT_EQ(wendgate->output(), line + "\n");
    }
    EXPECT_TRUE(game.requests().empty());
}

TEST_F(WendgateBinary, WithoutItsScriptsItDoesNotStart) {
    // This test does not call identityScripts, so the working folder has no scripts/ folder.
    auto wendgate = startWith(workDir, {{"WENDGATE_SERVER", game.url("/")}});
    EXPECT_EQ(wendgate->waitForExit(), 1);
    // The message shows the resolved path, which differs from the given one when the temporary
    // folder is reached through a symbolic link.
    EXPECT_EQ(wendgate->output(), "No scripts/ folder in " + std::filesystem::canonical(workDir.path()).string() +
                                      ": start Wendgate in the folder that holds its scripts/ folder (make run "
                                      "does).\n");
}

TEST_F(WendgateBinary, HelpAndVersionAnswerAndAnUnknownArgumentIsRefused) {
    // The folder holds no scripts here, so the arguments have to be handled before the check that
    // refuses such a folder.
    auto help = startWith(workDir, {}, {"--help"});
    EXPECT_EQ(help->waitForExit(), 0);
    EXPECT_TRUE(help->output().starts_with("Usage: wendgate [--help | --version]\n")) << help->output();
    for (const char* shown : {"  WENDGATE_PORT (default: 18481)\n", "  WENDGATE_DIRECTORY (default: $HOME/.wendgate)\n"})
        EXPECT_NE(help->output().find(shown), std::string::npos) << shown;

    auto version = startWith(workDir, {}, {"--version"});
    EXPECT_EQ(version->waitForExit(), 0);
    EXPECT_EQ(version->output(), "wendgate 3.0-beta-5\n");

    auto unknown = startWith(workDir, {}, {"--port=1"});
    // Status 2 sets a wrong argument apart from a failed start, which ends with 1. The message
    // goes to the error stream and the normal output stays empty.
    EXPECT_EQ(unknown->waitForExit(), 2);
    EXPECT_EQ(unknown->output(), "");
    EXPECT_TRUE(unknown->errors().starts_with("wendgate: unknown argument \"--port=1\"\nUsage: wendgate"))
        << unknown->errors();
}

TEST_F(WendgateBinary, StopSignalsEndTheProgramInOrderWithOneLine) {
    identityScripts();
    // The first pair fixes the element type, which lets the second be written with bare braces.
    for (auto [signal, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}}) {
        // Without this the second round could pass on the line left by the first. Removing a file
        // that is not there is no error, so the first round needs no special case.
        std::filesystem::remove(workDir.file("files-downloaded.txt"));
        WendgateProcess wendgate(game.url("/"), workDir.path());
        // Gives the program work to log just before the signal, so that the stop has something to
        // finish.
        EXPECT_EQ(bodyOf(wendgate.curl("/main.php?stop=1").output), "game page /main.php?stop=1");
        wendgate.process->sendSignal(signal);
        // A process killed by the signal would not exit with 0, so this shows that the program
        // handled it and ended by itself.
        EXPECT_EQ(wendgate.process->waitForExit(), 0) << name;
        std::string output = wendgate.process->output();
        EXPECT_TRUE(output.ends_with(std::string("Stopped on ") + name +
                                     ": the queued log lines and database work are written.\n"))
            << output;
        // The first and the last match are at the same place, so the line was printed once.
        EXPECT_EQ(output.find("Stopped on "), output.rfind("Stopped on ")) << output;
        EXPECT_EQ(output.find("mainError"), std::string::npos) << output;
        // Read only after the process has ended: the entry must be on disk by then, which shows
        // that the queued log work was not dropped.
        EXPECT_NE(testsupport::readFile(workDir.file("files-downloaded.txt")).find("\"proxy:/main.php?stop=1\""),
                  std::string::npos)
            << name;
    }
}

TEST(WendgateInABrowser, HeadlessChromiumRendersAPageRelayedFromTheGame) {
    // The script joins "rendered " and the title, and the source text does not hold the joined
    // words. Finding them means that the browser has run the script and not just received the
    // page.
    const std::string page =
        "<html><head><title>Main Map</title></head><body><div id=\"status\">as sent</div>"
        "<script>document.getElementById('status').textContent = 'rendered ' + document.title;</script>"
        "</body></html>";
    ScriptedServer game([page](const RecordedRequest& request) {
        // A browser may ask for more than the page, such as an icon; those requests get an empty
        // 404.
        if (pathOf(request.target) != "/main.php")
            return ScriptedReply::raw(testsupport::replyWithLength(404, "", {}));
        return ScriptedReply::raw(
            testsupport::replyWithLength(200, page, {{"Content-Type", "text/html; charset=UTF-8"}}));
    });
    // The browser gets a profile folder of its own, apart from the folder the program works in.
    testsupport::TempDir workDir, profile;
    proxytest::installFixtureScripts(workDir.path());
    WendgateProcess wendgate(game.url("/"), workDir.path());

    // With --dump-dom Chromium prints the document as it stands after loading, so the change made
    // by the script is visible.
    auto chromium = testsupport::runHeadlessChromium(profile.path(), {"--dump-dom", wendgate.url("/main.php")});
    EXPECT_NE(chromium.output.find("<div id=\"status\">rendered Main Map</div>"), std::string::npos)
        << chromium.output << chromium.errors;
    EXPECT_FALSE(game.requests().empty());
}

}  // namespace
}  // namespace wendgate
