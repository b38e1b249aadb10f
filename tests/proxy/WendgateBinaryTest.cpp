// The real program against a stand-in game server on the loopback
// interface, driven by curl and by a headless Chromium.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/Threads.h"
#include "base/Util.h"
#include "proxy/WendgateProcess.h"
#include "support/Chromium.h"
#include "support/ScriptedServer.h"

namespace wendgate {
namespace {

using proxytest::WendgateProcess;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

const std::string warningLines =
    "WARNING: Trying to start without required files in the \"scripts\" directory.\n"
    "         Did you unzip the files correctly?\n";

// The path and query of a request target, which the proxy writes in
// absolute form.
std::string pathOf(const std::string& target) {
    auto scheme = target.find("://");
    if (scheme == std::string::npos) return target;
    auto path = target.find('/', scheme + 3);
    return path == std::string::npos ? "/" : target.substr(path);
}

std::string bodyOf(const std::string& answer) {
    auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Shared with the server's threads, so a test that stops early leaves no
// thread waiting on freed memory.
struct Gate {
    std::shared_ptr<KoL::OneShot<KoL::Unit>> opened = std::make_shared<KoL::OneShot<KoL::Unit>>();
    void open() const { opened->set(KoL::Unit{}); }
    void pass() const { opened->wait(); }
};

class WendgateBinary : public ::testing::Test {
protected:
    Gate gate;
    testsupport::TempDir workDir;
    ScriptedServer game{[gate = gate](const RecordedRequest& request) {
        std::string path = pathOf(request.target);
        if (path == "/blocked.php") gate.pass();
        if (path == "/broken.php") return ScriptedReply::reset();
        return ScriptedReply::raw(testsupport::replyWithLength(200, "game page " + path,
                                                               {{"Content-Type", "text/html; charset=UTF-8"}}));
    }};

    void TearDown() override { gate.open(); }

    void identityScripts() { proxytest::installFixtureScripts(workDir.path()); }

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
        "HTTP/1.1 200 \r\nContent-Type: text/plain; charset=UTF-8\r\nCache-Control: no-cache\r\n\r\nWendgate is alive.";
    EXPECT_EQ(wendgate.curl("/wendgate-test").output, alive);
    EXPECT_EQ(wendgate.curl("/wendgate-test?x=1&y").output, alive);
    EXPECT_EQ(wendgate.curl("/wendgate-test", {"-d", "a=b"}).output, alive);
    EXPECT_TRUE(game.requests().empty());
    // No scripts directory here: the warning, and the server serves anyway.
    EXPECT_TRUE(wendgate.process->output().starts_with(warningLines)) << wendgate.process->output();
}

TEST_F(WendgateBinary, SaysStartingWhenTheScriptsAreThere) {
    std::filesystem::create_directories(workDir.file("scripts"));
    std::ofstream(workDir.file("scripts/process-page.lua")) << "-- page processing\n";
    WendgateProcess wendgate(game.url("/"), workDir.path());
    EXPECT_TRUE(wendgate.process->output().starts_with("Starting...\n")) << wendgate.process->output();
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
    EXPECT_EQ(seen[0].header("User-Agent"),
              "wendgate/3.0-beta-5 (linux) " + safari + " NginxSafariBugWorkaround/1.0 (Faking Chrome/version)");

    const std::string chrome = "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0.0.0 Safari/537.36";
    wendgate.curl("/inventory.php", {"-A", chrome});
    auto second = gameRequestsFor("/inventory.php");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].header("User-Agent"), "wendgate/3.0-beta-5 (linux) " + chrome);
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
    EXPECT_EQ(KoL::decodeFormFields(seen[0].body),
              (KoL::FormParameters{{"whichchoice", "1"}, {"option", "2"}, {"text", "a b!"}}));

    auto reduced = wendgate.curl("//x.php?y=1", {"--path-as-is"});
    EXPECT_EQ(bodyOf(reduced.output), "game page /x.php?y=1");
    EXPECT_EQ(gameRequestsFor("/x.php?y=1").size(), 1u);
}

TEST_F(WendgateBinary, ChatIsAnsweredWhileAPageJobIsBlocked) {
    identityScripts();
    WendgateProcess wendgate(game.url("/"), workDir.path());
    auto blocked = KoL::forkWaiter([port = wendgate.port] {
        return proxytest::curlAt(port, "/blocked.php", {"-H", "Cookie: PHPSESSID=one"});
    });
    ASSERT_TRUE(game.waitForRequests(1));
    // Another page request waits behind the blocked one in the page worker.
    auto queued = KoL::forkWaiter([port = wendgate.port] {
        return proxytest::curlAt(port, "/main.php", {"-H", "Cookie: PHPSESSID=two"});
    });

    auto chat = wendgate.curl("/newchatmessages.php?lasttime=0", {"-H", "Cookie: PHPSESSID=two"});
    EXPECT_EQ(chat.output, "HTTP/1.1 200 \r\n\r\ngame page /newchatmessages.php?lasttime=0");
    EXPECT_TRUE(gameRequestsFor("/main.php").empty());

    gate.open();
    EXPECT_EQ(bodyOf(blocked().output), "game page /blocked.php");
    EXPECT_EQ(bodyOf(queued().output), "game page /main.php");
}

TEST_F(WendgateBinary, FailingJobIsAnswered500WithItsError) {
    identityScripts();
    std::filesystem::remove(workDir.file("scripts/printer.lua"));
    WendgateProcess wendgate(game.url("/"), workDir.path());
    auto answer = wendgate.curl("/main.php", {"-H", "Cookie: PHPSESSID=one"});
    EXPECT_TRUE(answer.output.starts_with(
        "HTTP/1.1 500 \r\nContent-Type: text/plain; charset=UTF-8\r\nCache-Control: no-cache\r\n\r\nError:\n\n"))
        << answer.output;
    EXPECT_NE(bodyOf(answer.output).find("scripts/printer.lua"), std::string::npos) << answer.output;
    // The server goes on.
    identityScripts();
    EXPECT_EQ(bodyOf(wendgate.curl("/main.php", {"-H", "Cookie: PHPSESSID=two"}).output), "game page /main.php");
}

TEST_F(WendgateBinary, RefusesAForeignHostWithoutAskingTheGame) {
    WendgateProcess wendgate(game.url("/"), workDir.path());
    auto answer = wendgate.curl("/main.php", {"-H", "Host: evil.example:" + std::to_string(wendgate.port),
                                              "-H", "Cookie: PHPSESSID=abc123"});
    EXPECT_TRUE(answer.output.starts_with("HTTP/1.1 403 \r\n")) << answer.output;
    std::string body = bodyOf(answer.output);
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 1);
    EXPECT_TRUE(game.requests().empty());
}

TEST_F(WendgateBinary, RefusesAForeignOriginOnTheLoginPostAndTheBuiltInPages) {
    WendgateProcess wendgate(game.url("/"), workDir.path());
    const std::vector<std::string> foreign = {"-H", "Origin: https://evil.example"};
    auto login = wendgate.curl("/login.php", {"-H", "Origin: https://evil.example", "-d", "loginname=me&password="});
    EXPECT_TRUE(login.output.starts_with("HTTP/1.1 403 \r\n")) << login.output;
    auto settings = wendgate.curl("/custom-settings?pwd=x&action=set+state", foreign);
    EXPECT_TRUE(settings.output.starts_with("HTTP/1.1 403 \r\n")) << settings.output;
    auto otherPort = wendgate.curl("/custom-logs", {"-H", "Origin: http://127.0.0.1:" + std::to_string(wendgate.port + 1)});
    EXPECT_TRUE(otherPort.output.starts_with("HTTP/1.1 403 \r\n")) << otherPort.output;
    EXPECT_TRUE(game.requests().empty());

    // The local server's own origin, a request without one, and other pages pass.
    auto own = wendgate.curl("/custom-logs", {"-H", "Origin: http://localhost:" + std::to_string(wendgate.port)});
    EXPECT_FALSE(own.output.starts_with("HTTP/1.1 403 ")) << own.output;
    auto page = wendgate.curl("/main.php", {"-H", "Origin: https://evil.example", "-d", "a=b"});
    EXPECT_FALSE(page.output.starts_with("HTTP/1.1 403 ")) << page.output;
    EXPECT_FALSE(gameRequestsFor("/custom-logs").empty());
}

TEST_F(WendgateBinary, ListensOnTheLoopbackAddressOnly) {
    WendgateProcess wendgate(game.url("/"), workDir.path());
    char loopback[16];
    std::snprintf(loopback, sizeof loopback, "0100007F:%04X", wendgate.port);
    auto listeners = proxytest::listenersOn(wendgate.port);
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners[0].localAddress, loopback);
    EXPECT_TRUE(proxytest::holdsListener(wendgate.process->pid(), wendgate.port));
}

TEST_F(WendgateBinary, SecondInstanceOnTheSamePortReportsTheBindFailureAndEnds) {
    WendgateProcess first(game.url("/"), workDir.path());
    testsupport::ChildProcess second({WENDGATE_BINARY},
                                     {{"WENDGATE_SERVER", game.url("/")},
                                      {"WENDGATE_DIRECTORY", first.dataDir.path()},
                                      {"WENDGATE_LAUNCH_BROWSER", "0"},
                                      {"WENDGATE_PORT", std::to_string(first.port)}},
                                     workDir.path());
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_EQ(second.output(), warningLines + "mainError: bind: Address already in use\nDone! (main finished)\n");
    EXPECT_TRUE(proxytest::answersLiveness(first.port));
}

TEST_F(WendgateBinary, PortThatIsNoNumberEndsStartUp) {
    testsupport::ChildProcess wendgate({WENDGATE_BINARY},
                                       {{"WENDGATE_SERVER", game.url("/")},
                                        {"WENDGATE_DIRECTORY", workDir.path()},
                                        {"WENDGATE_LAUNCH_BROWSER", "0"},
                                        {"WENDGATE_PORT", "abc"}},
                                       workDir.path());
    EXPECT_EQ(wendgate.waitForExit(), 0);
    EXPECT_EQ(wendgate.output(), warningLines +
                                     "mainError: user error (read_e error: for type Int: \"abc\" (no value read))\n"
                                     "Done! (main finished)\n");
}

TEST_F(WendgateBinary, InterruptEndsTheProgramWithItsTwoLines) {
    WendgateProcess wendgate(game.url("/"), workDir.path());
    wendgate.process->sendSignal(SIGINT);
    EXPECT_EQ(wendgate.process->waitForExit(), 0);
    EXPECT_TRUE(wendgate.process->output().ends_with("mainError: user interrupt\nDone! (main finished)\n"))
        << wendgate.process->output();
}

TEST(WendgateInABrowser, HeadlessChromiumRendersAPageRelayedFromTheGame) {
    const std::string page =
        "<html><head><title>Main Map</title></head><body><div id=\"status\">as sent</div>"
        "<script>document.getElementById('status').textContent = 'rendered ' + document.title;</script>"
        "</body></html>";
    ScriptedServer game([page](const RecordedRequest& request) {
        if (pathOf(request.target) != "/main.php")
            return ScriptedReply::raw(testsupport::replyWithLength(404, "", {}));
        return ScriptedReply::raw(
            testsupport::replyWithLength(200, page, {{"Content-Type", "text/html; charset=UTF-8"}}));
    });
    testsupport::TempDir workDir, profile;
    proxytest::installFixtureScripts(workDir.path());
    WendgateProcess wendgate(game.url("/"), workDir.path());

    auto chromium = testsupport::runHeadlessChromium(profile.path(), {"--dump-dom", wendgate.url("/main.php")});
    EXPECT_NE(chromium.output.find("<div id=\"status\">rendered Main Map</div>"), std::string::npos)
        << chromium.output << chromium.errors;
    EXPECT_FALSE(game.requests().empty());
}

}  // namespace
}  // namespace wendgate
