// The page pipeline with real scripts in the working directory's "scripts"
// folder, against the stand-in game: page processing and its log rows, the
// chat handler, the printer step, the request handler and the login.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <variant>

#include "base/Exceptions.h"
#include "base/Util.h"
#include "base/Waiter.h"
#include "gamedata/PageMessages.h"
#include "kol/Command.h"
#include "proxy/AfterTheAnswer.h"
#include "proxy/ChatDispatcher.h"
#include "proxy/ChatHandler.h"
#include "proxy/PageProcessing.h"
#include "proxy/PipelineFixture.h"
#include "proxy/PrinterStep.h"
#include "proxy/RequestHandler.h"
#include "scripting/ScriptRunners.h"
#include "state/StateStore.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/ProcessResources.h"

namespace wendgate {
namespace {

using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using testsupport::StdoutCapture;

// A complete reply with its length header, for overrides that need a status, a body or headers of
// their own.
ScriptedReply html(int status, const std::string& body, testsupport::TestHeaders headers = {}) {
    return ScriptedReply::raw(testsupport::replyWithLength(status, body, headers));
}

std::string gamePage(const std::string& pathAndQuery) { return "<html><body>page " + pathAndQuery + "</body></html>"; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each default script leaves its own mark on the text: "processed" with the path, "automated", a
// leading "<printed>" or a leading "chat". The marks in an answer and their order show which steps
// ran and which were skipped.
class PagePipeline : public proxytest::PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        script("process-page", R"(return function(p) return p.text .. "<!-- processed " .. p.path .. " -->" end)");
        script("printer", R"(return function(p) return "<printed>" .. p.text end)");
        script("automate", R"(return function(p) return p.text .. "<!-- automated -->" end)");
        // The requested page through submit_page.
        script("intercept", testsupport::readFile(WENDGATE_TEST_DATA_DIR "/scripts/intercept.lua"));
        script("chat", R"(return function(p) return "chat " .. p.raw_input_params .. " " .. p.text end)");
    }

    void script(const std::string& name, const std::string& source) {
        // Replaces a script of the same name. The temporary stream is closed at the end of its
        // statement, so the file is complete before a request can load it.
        std::filesystem::create_directories(workDir.file("scripts"));
        std::ofstream(workDir.file("scripts/" + name + ".lua")) << source << "\n";
    }
    // For "chat" this writes: return function(p) error("broken " .. "chat") end. The joined words
    // "broken chat" are not in the source, so finding them in a message proves that the script
    // ran.
    void failingScript(const std::string& name) { script(name, R"(return function(p) error("broken " .. ")" + name + R"(") end)"); }
    // A session that already ran a script keeps it loaded until its cache is emptied.
    static void forgetLoadedScripts(const KoL::RefType& ref) { KoL::sessionDataOf(ref).luaInstanceCache->exchange({}); }

    KoL::HttpResponse handle(const KoL::RefType& session, const std::string& uri,
                             KoL::OptFormParameters form = std::nullopt) {
        // Runs on the calling thread with a freshness check that does nothing, and returns the
        // finished answer.
        return requestHandler(DataFreshnessCheck([] {}), KoL::mkUri(uri), form, session);
    }

    std::string rows(const std::string& columns) {
        // Sorted by idx, the order in which the rows were stored, which the tests compare with the
        // order of the loads.
        return sqlite(logDbPath(), "SELECT " + columns + " FROM pageloads ORDER BY idx;");
    }
    bool rowCountIs(int count) {
        // A page's row may be queued only after the page was handed out, so one drain is not
        // enough: each round drains again and counts anew. The count is compared as the sqlite
        // output, "1\n" for one row.
        return proxytest::eventually([&] {
            drainDatabases();
            return rows("count(*)") == std::to_string(count) + "\n";
        });
    }
    std::vector<std::string> timingLabels() {
        std::vector<std::string> labels;
        for (const auto& line : logLines("timing-log.txt")) {
            // A label is what follows the first ">] " of a timing line; lines without that mark
            // are left out.
            auto start = line.find(">] ");
            if (start != std::string::npos) labels.push_back(line.substr(start + 3));
        }
        return labels;
    }
    bool timed(const std::string& label) {
        auto labels = timingLabels();
        // Compares whole labels, so "make ref for: /main.php" does not match a line for
        // "/main.php?x=1".
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    }
};

TEST_F(PagePipeline, AFetchedPageIsProcessedAndLoggedWithTheStatusBeforeAndAfter) {
    // The status is loaded first, so that the row has one to record from before the page.
    KoL::RefType ref = loadstate(pageRequest());
    ASSERT_TRUE(ref.stateLoaded);
    // The password is there to see it masked in the logged parameters below.
    auto page = processpage(ref, KoL::mkUri("/main.php?x=1"), KoL::FormParameters{{"password", "secret"}});
    KoL::PageFetchResult first = page();
    EXPECT_FALSE(first.isErrorPage);
    EXPECT_EQ(first.pageText, gamePage("/main.php?x=1") + "<!-- processed /main.php -->");
    EXPECT_EQ(first.pageUri, *KoL::Uri::parseAbsolute(game.url("/main.php?x=1")));
    // Asking the waiter again gives the same result without a second load: the row count below
    // stays at 1.
    KoL::PageFetchResult again = page();
    EXPECT_EQ(again.pageText, first.pageText);

    ASSERT_TRUE(rowCountIs(1));
    // The row keeps the statuses, with the form token masked.
    testsupport::CharacterStatus logged = game.character();
    logged.pwd = "***";
    std::string status = testsupport::statusText(logged);
    // The row keeps the page as the game sent it, without the mark that process-page added.
    EXPECT_EQ(rows("requestedurl, retrievedurl, pagetext, parameters"),
              "/main.php?x=1|" + game.url("/main.php?x=1") + "|" + gamePage("/main.php?x=1") +
                  "|[(\"password\",\"***\")]\n");
    EXPECT_EQ(sqlite(logDbPath(), "SELECT count(*) FROM pageloads WHERE statusbefore = '" + status +
                                      "' AND statusafter = '" + status + "';"),
              "1\n");
    EXPECT_TRUE(timed("fetchpage: /main.php?x=1"));
    EXPECT_TRUE(timed("processing: /main.php?x=1"));
}

// Nobody waits for the page: it is processed and logged all the same.
TEST_F(PagePipeline, APageLoadNobodyWaitsForIsStillProcessedAndLogged) {
    KoL::RefType ref = loadstate(pageRequest());
    // The returned waiter is dropped at once, so nothing here can drive the load on.
    processpage(ref, KoL::mkUri("/main.php?x=2"), std::nullopt);
    ASSERT_TRUE(rowCountIs(1));
    EXPECT_EQ(rows("requestedurl"), "/main.php?x=2\n");
    EXPECT_TRUE(timed("processing: /main.php?x=2"));
}

// A connection thread writing an answer keeps the rows of its page loads
// until the answer is out; one that loads more pages than may wait for their
// rows at once hands the rows it keeps on, so it neither stalls nor loses one.
TEST_F(PagePipeline, RowsKeptForAfterTheAnswerComeOnceItIsOutAndInTheOrderOfTheirLoads) {
    // The first page comes late, so that this thread waits for it and
    // processes it (a page that comes before anybody waits is processed, and
    // its row written, in a thread of its own).
    game.setOverride([](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        // Only this page is held for 200 ms; the loop's pages further down come at full speed.
        if (r.target.find("/main.php?x=3") != std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return std::nullopt;
    });
    KoL::RefType ref = loadstate(pageRequest());
    {
        // While this object lives, rows made on this thread are kept back until runNow is called.
        AfterTheAnswer answering;
        processpage(ref, KoL::mkUri("/main.php?x=3"), std::nullopt)();
        drainDatabases();
        // The drain above makes this check mean something: had the row been queued, the log
        // database would exist by now. The file is created by its first row.
        EXPECT_FALSE(std::filesystem::exists(logDbPath())) << "a row came before the answer was out";
        answering.runNow();
    }
    ASSERT_TRUE(rowCountIs(1));

    script("intercept", R"(return function(request)
        local page, url
        for i = 1, 24 do page, url = submit_page('GET', '/loop.php', {{key = 'n', value = tostring(i)}}) end
        return page, url
    end)");
    {
        AfterTheAnswer answering;
        handle(pageRequest(), "/main.php");
        answering.runNow();
    }
    // One row from the first block and 24 from the loop.
    ASSERT_TRUE(rowCountIs(25)) << rows("requestedurl");
    std::string expected = "/main.php?x=3\n";
    for (int n = 1; n <= 24; ++n) expected += "/loop.php?n=" + std::to_string(n) + "\n";
    EXPECT_EQ(rows("requestedurl"), expected);
}

// A script runs on a thread of its own while the connection thread waits:
// the script's page loads hand the rows that thread keeps for after its
// answer on before they wait for a place, so a loop of more loads than may
// wait at once neither stalls nor loses one.
TEST_F(PagePipeline, AScriptsPageLoadsHandOnTheRowsTheThreadWaitingForTheScriptKeeps) {
    script("intercept", R"(return function(request)
        local page, url
        for i = 1, 24 do page, url = submit_page('GET', '/loop.php', {{key = 'n', value = tostring(i)}}) end
        return page, url
    end)");
    KoL::RefType session = pageRequest();
    KoL::RefType ref = loadstate(session);
    // The connection thread; detached, so that a stall fails the test instead of holding it.
    auto answered = std::make_shared<std::promise<void>>();
    auto answeredSeen = answered->get_future();
    // The thread gets its own copies of the session, its loaded state and the promise; only the
    // fixture is reached through this.
    std::thread([this, session, ref, answered] {
        AfterTheAnswer answering;
        // The kept row takes part in the limit while the script's 24 loads run on another thread.
        // If those loads could not hand it on, they would wait for a place that nobody frees.
        processpage(ref, KoL::mkUri("/main.php?x=3"), std::nullopt)();  // its row is kept here
        handle(session, "/main.php");
        answering.runNow();
        answered->set_value();
    }).detach();
    ASSERT_EQ(answeredSeen.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the script's loads stalled";
    ASSERT_TRUE(rowCountIs(25)) << rows("requestedurl");
    std::string expected = "/main.php?x=3\n";
    for (int n = 1; n <= 24; ++n) expected += "/loop.php?n=" + std::to_string(n) + "\n";
    // The kept row still comes first, although it was handed on by loads made after it.
    EXPECT_EQ(rows("requestedurl"), expected);
}

TEST_F(PagePipeline, AScriptErrorKeepsTheFinalUriAndThePageIsStillLogged) {
    failingScript("process-page");
    KoL::RefType ref = loadstate(pageRequest());
    StdoutCapture out;
    KoL::PageFetchResult page = processpage(ref, KoL::mkUri("/inventory.php"), std::nullopt)();
    std::string printed = out.finish();
    // The result is marked as an error but keeps the address of the fetched page, and its text
    // holds the page below the box.
    EXPECT_TRUE(page.isErrorPage);
    EXPECT_EQ(page.pageUri, *KoL::Uri::parseAbsolute(game.url("/inventory.php")));
    EXPECT_TRUE(contains(page.pageText, "process-page.lua error: ")) << page.pageText;
    EXPECT_TRUE(contains(page.pageText, gamePage("/inventory.php")));
    EXPECT_TRUE(contains(printed, "Error processing page[/inventory.php]: ")) << printed;
    ASSERT_TRUE(rowCountIs(1));
    // The row takes the fetched text, not the box the reader sees.
    EXPECT_EQ(rows("pagetext"), gamePage("/inventory.php") + "\n");
}

TEST_F(PagePipeline, AFailedFetchGivesTheErrorPageAfterTheTimingLineAndNoRow) {
    game.setOverride([](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        // Closes the connection without a reply, so the fetch fails and there is no page to
        // process.
        if (r.target.ends_with("/broken.php")) return ScriptedReply::reset();
        return std::nullopt;
    });
    KoL::RefType ref = loadstate(pageRequest());
    StdoutCapture out;
    auto waiter = processpage(ref, KoL::mkUri("/broken.php"), std::nullopt);
    KoL::PageFetchResult page = waiter();
    std::string printed = out.finish();

    const std::string marker = "Exception while processing page[/broken.php]: ";
    auto at = printed.find(marker);
    ASSERT_NE(at, std::string::npos) << printed;
    // Cuts the failure's text out of the console line, from behind the marker to the line's end.
    // The same text is then expected in the timing line and in the box.
    std::string failure = printed.substr(at + marker.size(), printed.find('\n', at) - at - marker.size());
    EXPECT_TRUE(failure.starts_with("Network connection error while loading /broken.php")) << failure;
    // The comparison also fails when the timing line is missing, because find then gives the
    // largest possible position.
    EXPECT_LT(printed.find("log:fetchpage: /broken.php exception: " + failure + "\n"), at) << printed;
    EXPECT_TRUE(page.isErrorPage);
    // No page was fetched, so the result has a made-up address instead of the game's.
    EXPECT_EQ(page.pageUri.toString(), "/error");
    // The red box blames the network, not the script, and names the server.
    const std::size_t causeAt = printed.find("Could not reach the game server " + game.url("/") + ": ");
    EXPECT_LT(causeAt, at) << printed;
    const std::string cause = printed.substr(causeAt, printed.find('\n', causeAt) - causeAt);
    EXPECT_EQ(page.pageText,
              addErrorToPage(cause, "process-page.lua exception: " + failure, "{ Wendgate page processing. }"));
    // A failure is kept like a page: the second call gives the same box.
    EXPECT_EQ(waiter().pageText, page.pageText);
    drainDatabases();
    EXPECT_EQ(rows("count(*)"), "");  // the log database was never opened
}

// The status after the last page comes late, when the logout has already
// replaced the session's status by one that can no longer be fetched.
TEST_F(PagePipeline, TheLastPageBeforeALogoutIsLoggedAndTheLogoutsMissingStatusIsReported) {
    auto delayed = std::make_shared<std::atomic<bool>>(false);
    game.setOverride([this, delayed](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        // Delays only the first status request made after /main.php arrived. The flag is tested
        // last, so status requests that come earlier do not use it up.
        if (r.target.find("/api.php") != std::string::npos && !game.requestsFor("/main.php").empty() &&
            !delayed->exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::nullopt;
    });
    KoL::RefType ref = loadstate(pageRequest());
    StdoutCapture out;
    // Returns with the page while its second status is still under way; the logout below then
    // overtakes it.
    processpage(ref, KoL::mkUri("/main.php"), std::nullopt)();
    KoL::PageFetchResult logout = processpage(ref, KoL::mkUri("/logout.php"), std::nullopt)();
    // The report comes from the logging, after the page was handed out, so it has to be awaited
    // before the capture ends.
    bool reported = out.waitFor("processpage logging error: Not logged in\n");
    std::string printed = out.finish();
    EXPECT_TRUE(contains(logout.pageText, "logged out")) << logout.pageText;
    EXPECT_TRUE(reported) << printed;
    ASSERT_TRUE(rowCountIs(1)) << printed;
    // The logout has no status to log, so it leaves the report and no row. The page before it
    // keeps its row, although its status came late.
    EXPECT_EQ(rows("requestedurl"), "/main.php\n");
}

// Pages of alternating sizes, whose rows take different times to make.
TEST_F(PagePipeline, RowsOfATightSubmitPageLoopAreStoredInTheOrderOfTheirLoads) {
    const std::string big(1500000, 'x');
    game.setOverride([big](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        auto at = r.target.find("/loop.php?n=");
        if (at == std::string::npos) return std::nullopt;
        // "/loop.php?n=" has 12 characters, so the number starts 12 behind the match: for
        // "/loop.php?n=7" this reads 7.
        int n = std::stoi(r.target.substr(at + 12));
        // Odd loads get 1.5 million characters and even ones a few, so the row of load 2 could be
        // ready before that of load 1 and pass it.
        return html(200, n % 2 ? big : "small " + std::to_string(n));
    });
    script("intercept", R"(return function(request)
        local page, url
        for i = 1, 24 do page, url = submit_page('GET', '/loop.php', {{key = 'n', value = tostring(i)}}) end
        return page, url
    end)");
    handle(pageRequest(), "/main.php");
    ASSERT_TRUE(rowCountIs(24)) << rows("requestedurl") << rows("count(*)");
    std::string expected;
    for (int n = 1; n <= 24; ++n) expected += "/loop.php?n=" + std::to_string(n) + "\n";
    EXPECT_EQ(rows("requestedurl"), expected);
}

TEST_F(PagePipeline, ChatRequestsAreAnsweredWithoutHeadersAndWithoutTouchingTheStatus) {
    // The length is given because the bytes contain a zero; without it the string would end there,
    // after 8 of the 11 bytes.
    const std::string icon("\x89PNG\r\n\x1a\n\0\1\2", 11);
    game.setOverride([icon](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        if (r.target.ends_with("/favicon.ico")) return html(200, icon, {{"Content-Type", "image/png"}});
        // Two misspelt end tags in a row, to see both repaired and the correct one left as it is.
        if (r.target.ends_with("/submitnewchat.php")) return html(200, "<font color=blue>hi</fon></fon>!</font>");
        return std::nullopt;
    });
    // The state is not loaded here: the chat handler has to manage without it, as the check for
    // status requests at the end confirms.
    KoL::RefType ref = pageRequest();
    KoL::HttpResponse favicon = chatHandler(KoL::mkUri("/favicon.ico"), std::nullopt, ref);
    EXPECT_EQ(favicon.code, (KoL::StatusCode{2, 0, 0}));
    EXPECT_TRUE(favicon.headers.empty());
    EXPECT_EQ(favicon.body, icon);

    EXPECT_EQ(chatHandler(KoL::mkUri("/submitnewchat.php"), KoL::FormParameters{{"graf", "hi"}}, ref).body,
              "<font color=blue>hi</font></font>!</font>");
    KoL::HttpResponse messages =
        chatHandler(KoL::mkUri("/newchatmessages.php?lasttime=5"), KoL::FormParameters{{"a", "1"}}, ref);
    // What the script receives: the address's parameter appears twice, followed by the form's.
    EXPECT_EQ(messages.body, R"(chat [("lasttime","5"),("lasttime","5"),("a","1")] )" +
                                 gamePage("/newchatmessages.php?lasttime=5"));
    EXPECT_TRUE(messages.headers.empty());

    failingScript("chat");
    // The session ran the chat script just above and would go on using the loaded one.
    forgetLoadedScripts(ref);
    StdoutCapture out;
    // A failing chat script costs only its changes; the messages still arrive as the game sent
    // them.
    EXPECT_EQ(chatHandler(KoL::mkUri("/newchatmessages.php"), std::nullopt, ref).body,
              gamePage("/newchatmessages.php"));
    // After the engine's own "lua-call error" lines.
    std::string printed = out.finish();
    EXPECT_TRUE(contains(printed, "\nchat error: ")) << printed;
    // A status fetch for every chat poll would load the game, and one during a login or a fight
    // could fail.
    EXPECT_TRUE(game.requestsFor("/api.php").empty());
    EXPECT_TRUE(logLines("files-downloaded.txt").empty());
}

TEST_F(PagePipeline, ThePrinterStepPutsTheExtraHeadersFirstAndBoxesItsOwnFailureSilently) {
    KoL::RefType ref = loadstate(pageRequest());
    KoL::Uri uri = KoL::mkUri("/main.php");
    // The headers handed in come ahead of the step's own two, in the order given.
    KoL::HttpResponse printed = handlereq(ref, uri, uri, {{"X-A", "1"}, {"Set-Cookie", "c=1"}}, std::nullopt, "page");
    EXPECT_EQ(printed.body, "<printed>page");
    EXPECT_EQ(printed.headers, (KoL::HttpHeaders{{"X-A", "1"},
                                                 {"Set-Cookie", "c=1"},
                                                 {"Content-Type", "text/html; charset=UTF-8"},
                                                 {"Cache-Control", "no-cache"}}));
    failingScript("printer");
    forgetLoadedScripts(ref);
    StdoutCapture out;
    KoL::HttpResponse boxed = handlereq(ref, uri, uri, {}, std::nullopt, "page");
    // The engine reports the script's error; the printer step adds nothing.
    EXPECT_FALSE(contains(out.finish(), "printer.lua error"));
    // The failure is shown in the page with an ordinary success status, so the browser displays
    // it.
    EXPECT_EQ(boxed.code, (KoL::StatusCode{2, 0, 0}));
    EXPECT_TRUE(contains(boxed.body, "printer.lua error: ")) << boxed.body;
    EXPECT_TRUE(contains(boxed.body, "page"));
}

TEST_F(PagePipeline, APageRunsThroughInterceptAutomateAndThePrinter) {
    KoL::HttpResponse answer = handle(pageRequest(), "/main.php?x=1");
    // The order of the marks is the order of the steps: page processing first, then automation
    // behind it, and the printer around the whole text.
    EXPECT_EQ(answer.body,
              "<printed>" + gamePage("/main.php?x=1") + "<!-- processed /main.php --><!-- automated -->");
    EXPECT_EQ(answer.headers.size(), 2u);
    auto labels = timingLabels();
    // The position of a label among the timing lines, for comparing which step was logged first.
    auto at = [&](const std::string& label) { return std::find(labels.begin(), labels.end(), label) - labels.begin(); };
    EXPECT_LT(at("make ref for: /main.php?x=1"), at("run handler for: /main.php?x=1"));
    EXPECT_LT(at("run handler for: /main.php?x=1"), at("intercepting: /main.php?x=1"));
    EXPECT_LT(at("intercepting: /main.php?x=1"), at("automating: /main.php?x=1"));
    EXPECT_LT(at("automating: /main.php?x=1"), at("run handle request for: /main.php?x=1"));
    // These two labels belong to the plain fetch and to the second reading of the state, which a
    // page with a loaded state and automation on does not need.
    EXPECT_FALSE(timed("run getpage for: /main.php?x=1"));
    EXPECT_FALSE(timed("make ref-2 for: /main.php?x=1"));
    ASSERT_TRUE(rowCountIs(1));
}

TEST_F(PagePipeline, ThousandsOfAsyncLoadsOfAScriptUseAFewThreadsAndAllArriveInOrder) {
    // All loads are started before the first is awaited. The search is for plain text and includes
    // the "<" behind the number, so the page of load 10 does not pass for that of load 1.
    script("automate", R"lua(
return function(p)
  local loads = {}
  for i = 1, 5000 do loads[i] = async_submit_page("GET", "/page.php", {{key = "i", value = tostring(i)}}) end
  for i = 1, 5000 do
    local page = loads[i]()
    if not page:find("page /page.php?i=" .. i .. "<", 1, true) then return "wrong page " .. i .. ": " .. page end
  end
  return "all arrived"
end
)lua");
    KoL::RefType ref = loadstate(pageRequest());
    ASSERT_TRUE(ref.stateLoaded);
    // Taken after the state is loaded, so that the threads the session already has are not counted
    // as the script's.
    int before = testsupport::processResources().threads;
    std::atomic<bool> running = true;
    std::atomic<int> most = 0;
    // Samples every 2 ms while the script runs, because the number of threads at the end would not
    // show the peak.
    std::thread sampler([&] {
        while (running) {
            most = std::max(most.load(), testsupport::processResources().threads);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto outcome = runAutomateScript(ref, KoL::mkUri("/main.php"), KoL::mkUri("/main.php"), "", {});
    // Cleared and joined before the first assertion: the sampler would otherwise not end, and
    // leaving the test with a running std::thread ends the program.
    running = false;
    sampler.join();
    // The failure's message is read only if the assertion fails, so a successful outcome is not
    // asked for a ScriptFailure.
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << std::get<ScriptFailure>(outcome).message;
    EXPECT_EQ(std::get<std::string>(outcome), "all arrived");
    // Four loads at a time, each with its fetch, processing and logging
    // threads, and threads parked for reuse.
    EXPECT_LT(most - before, 64) << "threads before " << before << ", at most " << most;

    auto requests = game.requestsFor("/page.php");
    ASSERT_EQ(requests.size(), 5000u);
    for (std::size_t i = 0; i < requests.size(); ++i)
        ASSERT_EQ(testsupport::StandInGame::pathAndQueryOf(requests[i].target), "/page.php?i=" + std::to_string(i + 1))
            << "the game gets them in the order of the calls";
    // Also shows that no row is dropped when thousands of loads compete for the places.
    ASSERT_TRUE(rowCountIs(5000));
}

// A pattern that backtracks inside string.find, where the CPU limit's hook
// never runs: the run is given up after the limit and 2 s.
const char* stuckOnPattern = "('a'):rep(3000):find(('a*'):rep(6) .. 'b')";

TEST_F(PagePipeline, AnAsyncLoadGivenUpInProcessPageIsAnsweredWithTheErrorAndHoldsUpNoOtherLoadOrRow) {
    // Shortens the CPU limit for this test and is undone at its end. The stuck run is given up
    // after about 0.2 + 2 = 2.2 s.
    testsupport::ScopedEnv limit("WENDGATE_SCRIPT_CPU_SECONDS", "0.2");
    // Only /stuck.php meets the pattern; the other pages go through the same script and have to
    // come out processed.
    script("process-page", std::string("return function(p) if p.path == '/stuck.php' then ") + stuckOnPattern +
                               " end return p.text .. '<!-- processed -->' end");
    // The loads after the stuck one wait for its cached state, and for its
    // worker once they are more than the others can take.
    script("automate", R"lua(
return function(p)
  local loads = {async_submit_page("GET", "/stuck.php")}
  for i = 1, 6 do loads[#loads + 1] = async_submit_page("GET", "/page.php", {{key = "i", value = tostring(i)}}) end
  local pages = {}
  for i = 1, #loads do pages[i] = (loads[i]()) end
  return table.concat(pages, "\n")
end
)lua");
    KoL::RefType ref = loadstate(pageRequest());
    StdoutCapture out;
    auto start = std::chrono::steady_clock::now();
    // Returns once the script has collected all seven pages, including the one whose processing
    // was given up.
    auto outcome = runAutomateScript(ref, KoL::mkUri("/main.php"), KoL::mkUri("/main.php"), "", {});
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string printed = out.finish();
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << std::get<ScriptFailure>(outcome).message;
    const std::string& pages = std::get<std::string>(outcome);
    EXPECT_TRUE(contains(pages, "process-page.lua error: error running code (scripts/process-page.lua):\nstopped: the "
                                "script ran for more than 0.2 s of CPU time (WENDGATE_SCRIPT_CPU_SECONDS)"))
        << pages;
    // What is lost is the processing, not the page: the fetched text is still handed over.
    EXPECT_TRUE(contains(pages, gamePage("/stuck.php"))) << "the fetched page with the error box";
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(contains(pages, gamePage("/page.php?i=" + std::to_string(i)) + "<!-- processed -->")) << pages;
    // One wait of about 2.2 s fits within this; a second load waiting out its own limit behind the
    // first would come close to it or go past it.
    EXPECT_LT(took, 5.0);
    const std::string said = "scripts/process-page.lua could not be stopped";
    EXPECT_NE(printed.find(said), std::string::npos) << printed;
    // The first and the last place found are the same, so the line was printed once.
    EXPECT_EQ(printed.find(said), printed.rfind(said)) << "said once";
    ASSERT_TRUE(rowCountIs(7)) << rows("requestedurl");
    std::string expected = "/stuck.php\n";
    for (int i = 1; i <= 6; ++i) expected += "/page.php?i=" + std::to_string(i) + "\n";
    // The stuck load was made first, so its row comes first, although its processing took the
    // longest.
    EXPECT_EQ(rows("requestedurl"), expected);
}

TEST_F(PagePipeline, AChatScriptGivenUpLeavesTheMessagesAsTheyCame) {
    testsupport::ScopedEnv limit("WENDGATE_SCRIPT_CPU_SECONDS", "0.2");
    script("chat", std::string("return function(p) ") + stuckOnPattern + " return 'never' end");
    KoL::RefType ref = pageRequest();
    // The job holds the place for its answer, so the test can wait for it with a limit while
    // another thread serves it.
    RequestJob job = newRequestJob(KoL::mkUri("/newchatmessages.php"), std::nullopt, ref);
    StdoutCapture out;
    // On a thread of its own, as the chat dispatcher serves it.
    KoL::forkThread([job] { serveChatJob(job, chatHandler); });
    // Longer than the 2.2 s after which the script is given up, and short enough to fail soon if
    // the answer does not come.
    ASSERT_TRUE(job.jobResult->waitFor(std::chrono::seconds(10)));
    EXPECT_EQ(job.jobResult->wait().body, gamePage("/newchatmessages.php"));
    std::string printed = out.finish();
    EXPECT_TRUE(contains(printed, "scripts/chat.lua could not be stopped")) << printed;
    EXPECT_TRUE(contains(printed, "\nchat error: error running code (scripts/chat.lua):\nstopped:")) << printed;
}

TEST_F(PagePipeline, NoAutomationFetchesThePagePlainly) {
    KoL::RefType session = pageRequest();
    // Set through one loaded reference and seen by the request below, because both belong to the
    // same session.
    setState(loadstate(session), "character", "run automation scripts", "no");
    KoL::HttpResponse answer = handle(session, "/main.php");
    // Without automation, process-page and the printer still run; only the "automated" mark is
    // gone.
    EXPECT_EQ(answer.body, "<printed>" + gamePage("/main.php") + "<!-- processed /main.php -->");
    EXPECT_TRUE(timed("run getpage for: /main.php"));
    EXPECT_FALSE(timed("intercepting: /main.php"));
    EXPECT_FALSE(timed("automating: /main.php"));
}

TEST_F(PagePipeline, AFailingInterceptOrAutomateIsAnsweredWithItsBoxAndNoPrinter) {
    failingScript("intercept");
    StdoutCapture out;
    KoL::HttpResponse intercepted = handle(pageRequest(), "/main.php");
    EXPECT_TRUE(contains(out.finish(), "intercept.lua error: "));
    // The intercept script is what loads the page, so when it fails there is no page to put below
    // the box.
    EXPECT_TRUE(contains(intercepted.body, "{ No page loaded. }")) << intercepted.body;
    EXPECT_TRUE(contains(intercepted.body, "intercept.lua error: "));
    EXPECT_FALSE(contains(intercepted.body, "<printed>"));
    EXPECT_FALSE(timed("automating: /main.php"));

    // Sets the fixture up again, which puts the working intercept script back before automate is
    // made to fail.
    SetUp();
    failingScript("automate");
    KoL::HttpResponse automated = handle(pageRequest(), "/inventory.php");
    // By the time automate runs, the page is fetched and processed, so it is kept under the box.
    EXPECT_TRUE(contains(automated.body, gamePage("/inventory.php") + "<!-- processed /inventory.php -->"));
    EXPECT_TRUE(contains(automated.body, "automate.lua error: "));
    EXPECT_FALSE(contains(automated.body, "<printed>"));
    EXPECT_EQ(automated.code, (KoL::StatusCode{2, 0, 0}));
    // The headers the printer step would have set are present, although the printer is skipped.
    EXPECT_EQ(automated.headers, (KoL::HttpHeaders{{"Content-Type", "text/html; charset=UTF-8"},
                                                   {"Cache-Control", "no-cache"}}));
}

TEST_F(PagePipeline, ErrorBoxesSayWhatWentWrongFirstAndShowTheirTextsAsText) {
    // Lua's gsub returns the count of replacements too.
    script("process-page", R"(return function(p) return p.text:gsub("page", "Page") end)");
    // gsub gives the changed text and the number of replacements, 1 here. Two values are refused,
    // and the page is shown as it was fetched.
    KoL::PageFetchResult page = processpage(loadstate(pageRequest()), KoL::mkUri("/main.php"), std::nullopt)();
    EXPECT_EQ(page.pageText,
              "<pre style=\"color: red\">process-page.lua returned 2 values (string, number); it must return one "
              "string\n\nprocess-page.lua error: Lua process call error, return values = [Just &quot;&lt;html&gt;"
              "&lt;body&gt;Page /main.php&lt;/body&gt;&lt;/html&gt;&quot;,Just &quot;1&quot;]\n</pre>" +
                  gamePage("/main.php"));

    // A request parameter in a script's error stays text on the page.
    script("intercept", R"(return function(p) error("no page for " .. p.raw_input_params) end)");
    StdoutCapture out;
    // The parameter decodes to an img tag with a script in it, which would run if the error text
    // reached the page unescaped.
    KoL::HttpResponse intercepted = handle(pageRequest(), "/main.php?q=%3Cimg+src%3Dx+onerror%3Dalert(1)%3E");
    out.finish();
    EXPECT_TRUE(intercepted.body.starts_with("<pre style=\"color: red\">intercept.lua stopped with an error: "))
        << intercepted.body;
    EXPECT_TRUE(contains(intercepted.body, "no page for [(&quot;q&quot;,&quot;&lt;img src=x onerror=alert(1)&gt;"))
        << intercepted.body;
    // No tag may survive anywhere in the answer, neither in the heading line nor in the full error
    // text.
    EXPECT_FALSE(contains(intercepted.body, "<img")) << intercepted.body;
}

// Why the state could not be read comes before the guard's hint, on the
// console and in the box of the page answered instead of a built-in page.
TEST_F(PagePipeline, TheGuardNamesWhyTheStateCouldNotBeRead) {
    const std::string hint =
        "Error: Can't read state! Don't log in for the first time in a day while in a fight or choice noncombat, "
        "and don't log in while in valhalla!";
    // The request is a function because each case first has to prepare its own failure. The cases
    // run in their listed order, and each one clears away what the case before it left.
    struct Case {
        std::string what;
        std::function<KoL::RefType()> request;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"a reply of api.php that is no status",
         [&] {
             game.setOverride([](const RecordedRequest& r) -> std::optional<ScriptedReply> {
                 if (r.target.find("/api.php") != std::string::npos) return html(200, "<script>alert(1)</script>");
                 return std::nullopt;
             });
             return pageRequest();
         },
         "The game server's api.php did not answer with the character's status; its reply begins: "
         "<script>alert(1)</script>"},
        {"a data folder that cannot be made",
         [&] {
             game.setOverride(nullptr);
             // A plain file at the folder's path makes creating the folder fail with "File
             // exists".
             std::ofstream(dataDir.file("state")) << "a file where the folder belongs";
             return pageRequest();
         },
         "Could not use " + dataDir.path() + "/state/: File exists."},
        {"a state database that cannot be opened",
         [&] {
             std::filesystem::remove(dataDir.file("state"));
             // Creates a directory under the database's own file name: the folder is now usable,
             // but SQLite cannot open the path.
             std::filesystem::create_directories(dataDir.file("state/character-Tester.state.sqlite3"));
             return pageRequest();
         },
         "A database could not be used: SQLite error 14 (unable to open database file): unable to open database "
         "file (" + dataDir.path() + "/state/character-Tester.state.sqlite3: Is a directory)"},
        {"a cookie without a session id",
         [&] {
             // Removes the directory standing in for the database, so that only the cookie is at
             // fault in the last case.
             std::filesystem::remove_all(dataDir.file("state"));
             return pageRequest("other=1");
         },
         "The browser sent no game session cookie (PHPSESSID), so no character's state belongs to this request: log "
         "in to the game through Wendgate."},
    };
    for (const auto& c : cases) {
        // Made before the capture starts, so the text checked below comes from handling the
        // request alone.
        KoL::RefType request = c.request();
        StdoutCapture out;
        KoL::HttpResponse answer = handle(request, "/custom-logs");
        std::string printed = out.finish();
        // The cause has to stand directly above the hint, with nothing printed between them.
        EXPECT_TRUE(contains(printed, c.cause + "\n" + hint + "\n")) << c.what << ": " << printed;
        // The address of a built-in page is fetched from the game instead, and the game's page is
        // shown below the box.
        EXPECT_EQ(answer.body, "<printed>" + addErrorToPage(c.cause, "Error: wendgate can't read state!",
                                                            gamePage("/custom-logs") +
                                                                "<!-- processed /custom-logs -->"))
            << c.what;
        // The first cause quotes a reply containing a script tag; in the box it has to be harmless
        // text.
        EXPECT_FALSE(contains(answer.body, "<script>")) << c.what;
    }
}

TEST_F(PagePipeline, ABuiltInPageWithoutStateShowsTheGamesPageAndBoxesAFightOrAChoice) {
    game.setOverride([](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        // The game answers these addresses with redirects to a fight and to a choice, so the page
        // shown is not the one requested.
        if (r.target.ends_with("/custom-logs")) return html(302, "", {{"Location", "/fight.php"}});
        if (r.target.ends_with("/custom-store-settings")) return html(302, "", {{"Location", "/choice.php"}});
        return std::nullopt;
    });
    StdoutCapture out;
    // Passing false gives a session that is not logged in, so the game's status request is
    // answered with the login page.
    KoL::HttpResponse settings = handle(pageRequest(cookie, false), "/custom-settings?pwd=0123abcd");
    KoL::HttpResponse fight = handle(pageRequest(cookie, false), "/custom-logs");
    KoL::HttpResponse choice = handle(pageRequest(cookie, false), "/custom-store-settings");
    const std::string cause =
        "The game server answered with its login page: this session is not logged in to the game.";
    EXPECT_TRUE(contains(out.finish(),
                         cause + "\nError: Can't read state! Don't log in for the first time in a day while in a fight "
                                 "or choice noncombat, and don't log in while in valhalla!\n"));
    // An ordinary page goes through the printer with its box.
    EXPECT_EQ(settings.body, "<printed>" + addErrorToPage(cause, "Error: wendgate can't read state!",
                                                          gamePage("/custom-settings?pwd=0123abcd") +
                                                              "<!-- processed /custom-settings -->"));
    // A fight or a choice gets the same box but skips the printer: the expected text has no
    // "<printed>" in front.
    for (const auto& [answer, path] : {std::pair{fight, "/fight.php"}, std::pair{choice, "/choice.php"}})
        EXPECT_EQ(answer.body, addErrorToPage(cause, "Error: wendgate can't read state!",
                                              gamePage(path) + "<!-- processed " + path + " -->"))
            << path;
}

TEST_F(PagePipeline, BuiltInPagesCheckThePwdExceptTheLogPage) {
    KoL::RefType session = pageRequest();
    for (std::string path : {"/custom-clear-lua-script-cache", "/custom-load-settings", "/custom-settings",
                             "/custom-store-settings", "/wendgate-automation-script"}) {
        // A wrong pwd and a missing one are refused with the same text, before the page does
        // anything.
        EXPECT_EQ(handle(session, path + "?pwd=wrong").body, "Invalid pwd field") << path;
        EXPECT_EQ(handle(session, path).body, "Invalid pwd field") << path;
    }
    EXPECT_NE(handle(session, "/custom-logs").body, "Invalid pwd field");
    // With a loaded state the log page is answered locally, and its address is not passed to the
    // game.
    EXPECT_TRUE(game.requestsFor("/custom-logs").empty());

    KoL::HttpResponse set = handle(session, "/custom-settings?pwd=0123abcd",
                                   KoL::FormParameters{{"action", "set state"}, {"stateset", "character"},
                                                       {"name", "favourite"}, {"value", "bread"}});
    // The form is carried out and its page is empty; the value is then read back from the
    // session's state to see that it was set.
    EXPECT_EQ(set.body, "<printed>Empty page.");
    EXPECT_EQ(getState(loadstate(session), "character", "favourite"), "bread");
    // With go=1 the address is handled like a game page: it is fetched, processed and printed.
    EXPECT_EQ(handle(session, "/wendgate-automation-script?pwd=0123abcd&go=1").body,
              "<printed>" + gamePage("/wendgate-automation-script?pwd=0123abcd&go=1") +
                  "<!-- processed /wendgate-automation-script -->");
    setState(loadstate(session), "character", "run automation scripts", "no");
    // The pwd is right here, so this answer comes from the automation setting and not from the pwd
    // check.
    EXPECT_EQ(handle(session, "/wendgate-automation-script?pwd=0123abcd").body,
              "Automation is currently disabled (scripts are not allowed to download pages). Go to the wendgate "
              "settings to change it.");
}

TEST_F(PagePipeline, ALogoutStoresTheSettingsBeforeItReachesTheGame) {
    KoL::RefType session = pageRequest();
    StdoutCapture out;
    handle(session, "/logout.php");
    std::string printed = out.finish();
    EXPECT_TRUE(contains(printed, "stored settings on server (")) << printed;
    auto requests = game.requests();
    // The place of the first matching request in the order the game received them, or -1 if there
    // is none.
    auto indexOf = [&](const std::string& method, const std::string& path) {
        for (const auto& r : requests)
            if (r.method == method && testsupport::StandInGame::pathAndQueryOf(r.target).starts_with(path)) return r.index;
        return -1;
    };
    // Checked ahead of the comparison, which a missing store would pass with its -1. A missing
    // logout fails that comparison, since no index is below -1.
    EXPECT_GE(indexOf("POST", "/actionbar.php"), 0);
    EXPECT_LT(indexOf("POST", "/actionbar.php"), indexOf("GET", "/logout.php"));
    EXPECT_TRUE(contains(game.actionBar(), "wendgate state"));

    StdoutCapture quiet;
    // A session that is not logged in has no settings to store; its logout goes through without
    // the line.
    handle(pageRequest("PHPSESSID=nobody", false), "/logout.php");
    EXPECT_FALSE(contains(quiet.finish(), "stored settings on server ("));
}

TEST_F(PagePipeline, AFailingAutomationScriptIsShownInItsOwnPlaceholderThroughThePrinter) {
    failingScript("intercept");
    StdoutCapture out;
    KoL::HttpResponse answer = handle(pageRequest(), "/wendgate-automation-script?pwd=0123abcd");
    std::string printed = out.finish();
    auto at = printed.find("intercept.lua error: ");
    ASSERT_NE(at, std::string::npos) << printed;
    // The error is the last thing printed, so it runs to the end of the output without the final
    // line break.
    std::string message = printed.substr(at, printed.size() - at - 1);
    EXPECT_TRUE(contains(message, "broken intercept")) << message;
    // The message's first line only says where the error arose. The heading of the box takes the
    // line after it: what follows ":\n", up to the next line break.
    std::string firstLine = message.substr(message.find(":\n") + 2);
    firstLine.resize(firstLine.find('\n'));
    // The script's failure is passed through the printer here, unlike that of an intercept script
    // on an ordinary page.
    EXPECT_EQ(answer.body, "<printed>" + addErrorToPage("intercept.lua stopped with an error: " + firstLine, message,
                                                        "{ Wendgate automation script. }"));
}

TEST_F(PagePipeline, EveryPageRequestStartsTheDataFreshnessCheck) {
    // A game page, a built-in page and a request refused for its pwd: the check starts before any
    // of these ways part.
    for (const std::string uri : {"/main.php", "/custom-logs", "/custom-settings?pwd=wrong"}) {
        auto runs = std::make_shared<std::atomic<int>>(0);
        requestHandler(DataFreshnessCheck([runs] { ++*runs; }), KoL::mkUri(uri), std::nullopt, pageRequest());
        // The check may run beside the answer, so its counter is polled. It has to reach 1 for
        // each request.
        EXPECT_TRUE(proxytest::eventually([&] { return runs->load() == 1; })) << uri;
    }
}

// The first reload fails (the status fetch meets a maintenance page); the
// one after the page load succeeds, and automation runs on the page.
TEST_F(PagePipeline, AFailedFirstReloadIsTriedAgainAfterThePageAndAutomationThenRuns) {
    auto statusRequests = std::make_shared<std::atomic<int>>(0);
    game.setOverride([statusRequests](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        // The counter goes up only on status requests, so the first of them gets the maintenance
        // page and later ones the real status.
        if (r.target.find("/api.php") != std::string::npos && (*statusRequests)++ == 0)
            return html(200, "<html>maintenance</html>");
        return std::nullopt;
    });
    StdoutCapture out;
    KoL::HttpResponse answer = handle(pageRequest(), "/main.php");
    EXPECT_TRUE(contains(out.finish(), "loadstate exception: "));
    EXPECT_TRUE(timed("run getpage for: /main.php"));
    // This label shows the second reading of the state, made after the page was loaded. It
    // succeeds, which is why the answer has the "automated" mark.
    EXPECT_TRUE(timed("make ref-2 for: /main.php"));
    EXPECT_EQ(answer.body, "<printed>" + gamePage("/main.php") + "<!-- processed /main.php --><!-- automated -->");
}

TEST_F(PagePipeline, AnAfterlifePageReloadsTheState) {
    game.setOverride([](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        // The reload depends on where the load ends: the request is for /ascend.php and the
        // redirect leads to /afterlife.php.
        if (r.target.ends_with("/ascend.php")) return html(302, "", {{"Location", "/afterlife.php"}});
        return std::nullopt;
    });
    handle(pageRequest(), "/ascend.php");
    // The label carries the requested address, not the one the redirect led to.
    EXPECT_TRUE(timed("make ref-2 for: /ascend.php"));
}

// Logs in from a session with an old cookie and lets the game hand out a new one. Status requests,
// state and answer then have to belong to the new cookie.
class Login : public PagePipeline {
protected:
    const std::string newCookie = "PHPSESSID=fedcba9876543210fedcba9876543210";
    const KoL::FormParameters plainForm{{"loginname", "Tester"}, {"password", ""}, {"secure", "1"}};
    void SetUp() override {
        PagePipeline::SetUp();
        game.setNextSessionCookie(newCookie);
    }
};

TEST_F(Login, APlainLoginTakesOverTheCookieLoadsTheStateAndRedirectsOnce) {
    // The incoming session still caches another character's status.
    KoL::RefType incoming = pageRequest("PHPSESSID=old", false);
    // Plants a status for "Someone" in the session. If the login used it instead of fetching a new
    // one, the wrong name would show in the output and in the state's key.
    testsupport::CharacterStatus other;
    other.name = "Someone";
    KoL::sessionDataOf(incoming).apiStatusCache->read()->with(
        [&](std::optional<KoL::ApiStatus>& status) { status = KoL::ApiStatus(testsupport::statusText(other)); });

    StdoutCapture out;
    KoL::HttpResponse answer = handle(incoming, "/login.php", plainForm);
    std::string printed = out.finish();
    EXPECT_EQ(answer.code, (KoL::StatusCode{3, 0, 2}));
    // The game's headers come first. Its target /game.php is passed on as the relative "game.php",
    // which a login that fails later does not do.
    EXPECT_EQ(answer.headers, (KoL::HttpHeaders{{"Set-Cookie", newCookie + "; path=/; httponly"},
                                                {"Location", "game.php"},
                                                {"Content-Type", "text/html; charset=UTF-8"},
                                                {"Cache-Control", "no-cache"}}));
    EXPECT_EQ(answer.body, "logged in");
    for (const std::string& line : std::vector<std::string>{"Logging in...\n", "Login fetch \"/login.php\", gave \"/login.php\"\n",
                             "new_cookie: Just \"PHPSESSID=***\"\n", "login.php getting state\n",
                             "New login: (Just \"***\"," + game.url("/") + ",\"Tester\",12)\n",
                             "Logging in as Tester (ascension 12)\n", "loaded settings: nothing\n",
                             "login.php redirect\n"})
        EXPECT_TRUE(contains(printed, line)) << line << "\n--- in ---\n" << printed;
    // Neither the cookie's value nor its hash may be printed; the masked lines above are all the
    // console gets.
    EXPECT_FALSE(contains(printed, "fedcba98")) << printed;
    EXPECT_FALSE(contains(printed, KoL::md5hex("fedcba9876543210fedcba9876543210")));

    auto held = KoL::sessionDataOf(incoming).stateCell->read();
    ASSERT_TRUE(held.has_value());
    // The key names the character, the ascension and the session. The hash is taken of the
    // cookie's value alone, without "PHPSESSID=".
    EXPECT_EQ(held->first, (KoL::StateKey{"Tester", 12, 3, KoL::md5hex("fedcba9876543210fedcba9876543210")}));
    auto login = game.requestsFor("/login.php").at(0);
    EXPECT_EQ(login.body, "loginname=Tester&password=&secure=1");
    // Already the first status request carries the new cookie; with the old one it would ask about
    // another session.
    EXPECT_EQ(game.requestsFor("/api.php").at(0).header("Cookie"), newCookie);
}

TEST_F(Login, ALoginCompressesTheLogsOfTheCharactersEarlierAscensions) {
    // The character is in ascension 12, so a log numbered 11 is finished and may be compressed.
    const std::string earlier = dataDir.path() + "/logs/raw/Tester-11.ascension-log.sqlite3";
    std::filesystem::create_directories(dataDir.path() + "/logs/raw");
    std::ofstream(earlier) << "the log of ascension 11";
    StdoutCapture out;
    handle(pageRequest("PHPSESSID=old", false), "/login.php", plainForm);
    // The compression may go on after the login's answer, so its closing line is awaited before
    // the files are looked at.
    EXPECT_TRUE(out.waitFor("compression ok, removing file " + earlier + "\n")) << out.finish();
    out.finish();
    EXPECT_FALSE(std::filesystem::exists(earlier));
    // Unpacked again with the bzip2 program, which has to be installed, to see that the original
    // was removed only after a usable copy existed.
    EXPECT_EQ(testsupport::runProcess({"bzip2", "-dc", earlier + ".bz2"}).output, "the log of ascension 11");
}

TEST_F(Login, StoredSettingsAreReadBackAtLogin) {
    KoL::RefType before = loadstate(pageRequest());
    setState(before, "character", "favourite", "bread");
    // The logout puts the settings into the game's store, the only place they can come back from
    // later.
    handle(before, "/logout.php");
    // The local row has to be written before it is deleted, or the queued write would put it back
    // afterwards.
    drainDatabases();
    sqlite(stateDbPath(), "DELETE FROM character WHERE name = 'favourite';");

    StdoutCapture out;
    // A session under another cookie, so the value cannot come from the first session's memory
    // either.
    KoL::RefType again = pageRequest("PHPSESSID=old", false);
    handle(again, "/login.php", plainForm);
    EXPECT_TRUE(contains(out.finish(), "loaded settings: [\"account\",\"skills\",\"ascension flags\",\"day flags\"]\n"));
    EXPECT_EQ(KoL::sessionDataOf(again).stateCell->read()->second.character.at("favourite"), "bread");
}

TEST_F(Login, AReplyWithoutACookieIsShownThroughThePrinter) {
    game.setOverride([](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        // A success status without any cookie, as after a wrong password. Its Location header is
        // there to see that it is passed on.
        if (r.method == "POST") return html(200, "wrong password", {{"Location", "/login.php?bad=1"}});
        return std::nullopt;
    });
    StdoutCapture out;
    KoL::HttpResponse answer = handle(pageRequest("PHPSESSID=old", false), "/login.php", plainForm);
    EXPECT_TRUE(contains(out.finish(), "Error: No PHPSESSID cookie from logging in!\n"));
    EXPECT_EQ(answer.code, (KoL::StatusCode{2, 0, 0}));
    EXPECT_EQ(answer.body, "<printed>wrong password");
    EXPECT_EQ(answer.headers.front(), (KoL::HttpHeader{"Location", "/login.php?bad=1"}));
}

TEST_F(Login, TheSessionCookieIsTheOneNamedPhpsessidWhereverItComes) {
    // The game sets another cookie ahead of the session's.
    game.setOverride([this](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        if (r.method != "POST") return std::nullopt;
        game.logIn(newCookie);
        return html(302, "logged in",
                    {{"Set-Cookie", "tracking=1; path=/"}, {"Set-Cookie", newCookie + "; path=/"}, {"Location", "/game.php"}});
    });
    StdoutCapture out;
    KoL::HttpResponse answer = handle(pageRequest("PHPSESSID=old", false), "/login.php", plainForm);
    std::string printed = out.finish();
    EXPECT_TRUE(contains(printed, "new_cookie: Just \"PHPSESSID=***\"\n")) << printed;
    EXPECT_TRUE(contains(printed, "Logging in as Tester (ascension 12)\n")) << printed;
    // Both cookies reach the browser in the game's order, although only the second is used for the
    // session.
    EXPECT_EQ(answer.headers, (KoL::HttpHeaders{{"Set-Cookie", "tracking=1; path=/"},
                                                {"Set-Cookie", newCookie + "; path=/"},
                                                {"Location", "game.php"},
                                                {"Content-Type", "text/html; charset=UTF-8"},
                                                {"Cache-Control", "no-cache"}}));
    EXPECT_EQ(game.requestsFor("/api.php").back().header("Cookie"), newCookie);

    // Without one named PHPSESSID the login fails, and says why.
    game.setOverride([](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        if (r.method == "POST") return html(302, "", {{"Set-Cookie", "tracking=1"}, {"Location", "/game.php"}});
        return std::nullopt;
    });
    // Counted before the failed login, so the loop at the end looks only at the status requests
    // that follow it.
    std::size_t statusRequests = game.requestsFor("/api.php").size();
    StdoutCapture failed;
    answer = handle(pageRequest("PHPSESSID=old", false), "/login.php", plainForm);
    printed = failed.finish();
    EXPECT_TRUE(contains(printed, "Error: No PHPSESSID cookie from logging in!\n")) << printed;
    // The hint about fights and choices belongs to an unreadable state and would mislead here,
    // where the login itself failed.
    EXPECT_FALSE(contains(printed, "combat")) << printed;
    EXPECT_EQ(answer.code, (KoL::StatusCode{2, 0, 0}));
    EXPECT_TRUE(contains(answer.body, "Login failed: the game&#39;s reply set no PHPSESSID session cookie.")) << answer.body;
    // The other cookie must not be taken for the session's: no later status request may carry it.
    for (std::size_t i = statusRequests; i < game.requestsFor("/api.php").size(); ++i)
        EXPECT_NE(game.requestsFor("/api.php")[i].header("Cookie"), "tracking=1");
}

TEST_F(Login, AFailureAfterTheCookieStillPassesTheGamesHeadersOn) {
    game.setOverride([](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        // The login itself succeeds, and what fails is reading the character's status afterwards.
        if (r.target.find("/api.php") != std::string::npos) return html(200, "<html>maintenance</html>");
        return std::nullopt;
    });
    StdoutCapture out;
    KoL::HttpResponse answer = handle(pageRequest("PHPSESSID=old", false), "/login.php", plainForm);
    std::string printed = out.finish();
    EXPECT_TRUE(contains(printed, "Login error: ")) << printed;
    EXPECT_EQ(answer.code, (KoL::StatusCode{3, 0, 2}));
    // The browser still gets its new cookie and the redirect, so the player is logged in to the
    // game. Location stays as the game sent it.
    EXPECT_EQ(answer.headers, (KoL::HttpHeaders{{"Set-Cookie", newCookie + "; path=/; httponly"},
                                                {"Location", "/game.php"},
                                                {"Content-Type", "text/html; charset=UTF-8"},
                                                {"Cache-Control", "no-cache"}}));
}

// Tries port 443, so it runs under the lock of the tests on fixed ports.
class LoginOnPrivilegedPort : public Login {};

TEST_F(LoginOnPrivilegedPort, AFilledPasswordGoesOverHttpsAndABodilessLoginPageIsAGamePage) {
    StdoutCapture out;
    KoL::FormParameters secure{{"loginname", "Tester"}, {"password", "secret"}};
    // Whether the forwarding fails is left open. What counts is the line announcing https and that
    // no password went out in plain text.
    try {
        handle(pageRequest("PHPSESSID=old", false), "/login.php", secure);
    } catch (const std::exception&) {
        // Nothing listens for TLS here: the forwarding's failure is raised.
    }
    EXPECT_TRUE(contains(out.finish(), "Logging in over https...\n"));
    for (const auto& request : game.requestsFor("/login.php")) EXPECT_NE(request.method, "POST");

    // Without a form this is no login attempt: the page is fetched, processed and printed like any
    // other.
    KoL::HttpResponse form = handle(pageRequest("PHPSESSID=old", false), "/login.php");
    EXPECT_EQ(form.body, "<printed><html><body>login page</body></html><!-- processed /login.php -->");
}

}  // namespace
}  // namespace wendgate
