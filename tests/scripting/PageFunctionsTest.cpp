// submit_page, async_submit_page and make_href against a recording stand-in
// page fetcher: the argument checks in their order, the request each call
// makes, the form encoding, and the lines written to "lua-log.txt".

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "base/Waiter.h"

#include "kol/Command.h"
#include "scripting/HostTestSession.h"
#include "scripting/ScriptTestHelpers.h"
#include "support/Process.h"

namespace wendgate {
namespace {

using lua::testing::run;
using testing::HostTestSession;
using testing::LevelState;
using testing::logLabels;
using testing::RecordedLoad;
using testsupport::StdoutCapture;

using Lines = std::vector<std::string>;

// Writes the loads as one line that the tests can compare, separated by " | ". A load with a form
// gets " POST" and its pairs in order, as in "/a.php POST [a=1]"; one without is just its address.
std::string describe(const std::vector<RecordedLoad>& loads) {
    std::string text;
    for (const auto& load : loads) {
        if (!text.empty()) text += " | ";
        text += load.uri;
        // What counts is that a form is present, not that it has pairs: a POST with {} gives
        // "/inventory.php POST", while a GET never carries a form.
        if (load.parameters) {
            text += " POST";
            for (const auto& [name, value] : *load.parameters) text += " [" + name + "=" + value + "]";
        }
    }
    return text;
}

// One row of the table below. The call is run with "return " in front, so it has to be an
// expression; several values come back joined by ", ", and a failure as "error 2: " with the
// message.
struct Case {
    std::string call;      // a Lua expression
    std::string result;    // what `return <call>` gives
    std::string load;      // the loads it makes, "" for none
};

// What the refusals add, after the failure, on what to pass instead.
const std::string pathHint = "; the url must be a path that begins with \"/\", such as \"/inventory.php\"";
// The hints begin with their own separator because they are joined directly to the end of a
// failure message.
const std::string elementHint = "; write each parameter as {key = \"name\", value = \"text\"}";
const std::string stringsHint = elementHint + ", numbers as strings too";
// This text names submit_page in its example. The asynchronous function puts its own name there,
// which is why its test spells the sentence out instead of using this constant.
const std::string postHint =
    " A POST sends the parameter table as its form, as in submit_page(\"POST\", \"/a.php\", {{key = \"name\", "
    "value = \"text\"}}) ({} for none)";
const std::string tableHint = "; pass a list of {key = \"name\", value = \"text\"} tables, or nil";

// submit_page answers with "page of URI" and the URI the load asked for.
const std::vector<Case> submitPageCases = {
    {"submit_page('GET', '/inventory.php')", "page of /inventory.php, /inventory.php", "/inventory.php"},
    {"submit_page('GET', '/inventory.php', nil, 'extra')", "page of /inventory.php, /inventory.php",
     "/inventory.php"},
    {"submit_page('GET', '/inventory.php', {{key = 'which', value = '1'}})",
     "page of /inventory.php?which=1, /inventory.php?which=1", "/inventory.php?which=1"},
    {"submit_page('GET', '/inventory.php', {})", "page of /inventory.php?, /inventory.php?", "/inventory.php?"},
    {"submit_page('POST', '/inventory.php', {})", "page of /inventory.php, /inventory.php", "/inventory.php POST"},
    {"submit_page('POST', '/a.php', {{key = 'a b', value = 'c&d=e+f'}, {key = 'a b', value = '2'}})",
     "page of /a.php, /a.php", "/a.php POST [a b=c&d=e+f] [a b=2]"},
    // Reserved characters stay, apart from brackets; bytes above 127 and
    // controls are escaped byte by byte; "#" must not cut the query.
    {"select(2, submit_page('GET', '/a.php', {{key = 'x[1]', value = \"a:/?@!$'()*,;~ &=+%\\\"<>\\\\^`{|}\"}}))",
     "/a.php?x%5B1%5D=a:/?@!$'()*,;~+%26%3D%2B%25%22%3C%3E%5C%5E%60%7B%7C%7D",
     "/a.php?x%5B1%5D=a:/?@!$'()*,;~+%26%3D%2B%25%22%3C%3E%5C%5E%60%7B%7C%7D"},
    {"select(2, submit_page('GET', '/a.php', {{key = 'v', value = '\\195\\169\\n\\0\\255'}}))",
     "/a.php?v=%C3%A9%0A%00%FF", "/a.php?v=%C3%A9%0A%00%FF"},
    {"select(2, submit_page('GET', '/a.php', {{key = 'v', value = 'a#b#c'}, {key = 'w', value = '2'}}))",
     "/a.php?v=a%23b%23c&w=2", "/a.php?v=a%23b%23c&w=2"},
    // Only the path is fetched: no fragment, no other host.
    {"select(2, submit_page('GET', '/a.php#top'))", "/a.php", "/a.php"},
    {"select(2, submit_page('GET', 'https://elsewhere.example/b.php#f', {{key = 'a', value = '1'}}))",
     "/b.php?a=1", "/b.php?a=1"},
    {"select(2, submit_page('GET', '//elsewhere.example//b.php'))", "/b.php", "/b.php"},
    // Raw reads never run a metamethod.
    {"select(2, submit_page('GET', '/a.php', setmetatable({}, {__index = function() error('boom') end})))",
     "/a.php?", "/a.php?"},
    {"select(2, submit_page('POST', '/a.php', {{key = 'a', value = '1', other = 'ignored'}}))", "/a.php",
     "/a.php POST [a=1]"},

    // The checks, in their order.
    {"submit_page('GET')", "error 2: user error (Not enough parameters to submit_page)", ""},
    {"submit_page()", "error 2: user error (Not enough parameters to submit_page)", ""},
    {"submit_page('GET', {})", "error 2: user error (Wrong parameters to submit_page)", ""},
    {"submit_page(nil, '/a.php')", "error 2: user error (Wrong parameters to submit_page)", ""},
    {"submit_page('PUT', '/a.php', 'a=b')", "error 2: user error (submit_page parameter 3 is not a table" + tableHint + ")", ""},
    {"submit_page('GET', '/a.php', {'x'})",
     "error 2: user error (Wrong types for params table: element 1 is a string" + elementHint +
         " in a list, as in {{key = \"which\", value = \"2\"}})",
     ""},
    {"submit_page('GET', '/a.php', {{key = 'a', value = '1', 'x'}})",
     "error 2: user error (Table keys/values are not strings: (TNUMBER,TSTRING)" + stringsHint + ")", ""},
    {"submit_page('GET', '/a.php', {{key = 'a', value = 5}})",
     "error 2: user error (Table keys/values are not strings: (TSTRING,TNUMBER)" + stringsHint + ")", ""},
    {"submit_page('GET', '/a.php', {{key = 'a'}})",
     "error 2: user error (key or value missing from param table" + elementHint + ")", ""},
    // Nothing of a table is dropped unseen: a map, or elements after a gap.
    {"submit_page('GET', '/adventure.php', {snarfblat = '15'})",
     "error 2: user error (Params table is not a list of {key = ..., value = ...} tables: pass {{key = "
     "\"snarfblat\", value = \"15\"}} instead of {snarfblat = \"15\"})",
     ""},
    {"submit_page('GET', '/a.php', {{key = 'a', value = '1'}, nil, {key = 'b', value = '2'}})",
     "error 2: user error (Params table is not a list of {key = ..., value = ...} tables: its element 3 comes after "
     "a nil, where the list ends)",
     ""},
    {"submit_page('PUT', 'http://[x/a.php')",
     "error 2: user error (submit_page error: unknown url \"http://[x/a.php\"" + pathHint + ")", ""},
    {"submit_page('PUT', '/inventory.php?which=1')",
     "error 2: user error (submit_page error: unknown url /inventory.php?which=1; pass the query as the parameter "
     "table instead: submit_page(\"PUT\", \"/inventory.php\", {{key = \"which\", value = \"1\"}}))",
     ""},
    {"submit_page('GET', '/place.php?whichplace&a=%7E')",
     "error 2: user error (submit_page error: unknown url /place.php?whichplace&a=%7E; pass the query as the "
     "parameter table instead: submit_page(\"GET\", \"/place.php\", {{key = \"whichplace\", value = \"\"}, "
     "{key = \"a\", value = \"~\"}}))",
     ""},
    {"submit_page('GET', 'inventory.php')", "error 2: user error (submit_page error: unknown url inventory.php" + pathHint + ")", ""},
    {"submit_page('GET', 'http://elsewhere.example')",
     "error 2: user error (submit_page error: unknown url http://elsewhere.example" + pathHint + ")", ""},
    {"submit_page('get', '/a.php')",
     "error 2: user error (submit_page error: unknown method \"get\", should be GET or POST)", ""},
    {"submit_page(1, '/a.php')",
     "error 2: user error (submit_page error: unknown method \"1\", should be GET or POST)", ""},
    {"submit_page('POST', '/a.php')",
     "error 2: user error (submit_page error: parameters Nothing not recognized." + postHint + ")", ""},
};

// Rows with two mistakes fix the order of the checks. 'PUT' with 'a=b' reports the third
// parameter, so the table is checked before the method; 'PUT' with a bad address reports the
// address, so that comes before the method too. A missing form for POST is reported last. A number
// passes as a string, so submit_page(1, '/a.php') gets as far as the method check.
TEST(SubmitPage, ChecksItsArgumentsInOrderAndFetchesOnlyThePath) {
    HostTestSession s;
    LevelState state(s.ref, "automate");
    // Results are collected first and compared after the capture has ended, so that the messages
    // of failed expectations reach the real output and not the captured text.
    struct Seen {
        std::string result, loads;
        int stackLeft;
    };
    std::vector<Seen> seen;
    std::string printed;
    {
        StdoutCapture out;
        std::size_t loadsBefore = 0;
        // All rows run in one Lua state, so each refused call also has to leave the state fit for
        // the next row.
        for (const auto& c : submitPageCases) {
            std::string result = run(state, "return " + c.call);
            auto loads = s.pageLoads();
            // pageLoads returns every load since the session began. The slice from loadsBefore on
            // holds those of this call alone, and an empty slice shows that a refused call fetched
            // nothing.
            seen.push_back({result, describe({loads.begin() + static_cast<long>(loadsBefore), loads.end()}),
                            lua::getTop(state)});
            loadsBefore = loads.size();
        }
        printed = out.finish();
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Case& c = submitPageCases[i];
        // An empty table still counts as parameters: a GET with {} asks for "/inventory.php?",
        // with the question mark. For an address with a query the refusal offers a corrected call,
        // in which a name without "=" gets the value "" and %7E is decoded to "~".
        EXPECT_EQ(seen[i].result, c.result) << c.call;
        EXPECT_EQ(seen[i].loads, c.load) << c.call;
        // Nothing may be left on the stack after a call, whether it succeeded or failed halfway
        // through its checks.
        EXPECT_EQ(seen[i].stackLeft, 0) << c.call;
    }
    EXPECT_NE(printed.find("lua error in submit_page: user error (Not enough parameters to submit_page)\n"),
              std::string::npos);
}

TEST(SubmitPage, ReturnsTheFetchersPageAndFinalUrlAndLogsWithoutTheFormToken) {
    HostTestSession s;
    // The answer's address differs from the requested one by "&final=1", so the test can tell that
    // the script receives the fetcher's address and not its own request.
    s.game = [](const RecordedLoad& load) {
        if (load.uri == "/broken.php") return KoL::PageFetchResult{true, "error box", KoL::mkUri("/error")};
        // The length of 7 covers the five letters, the zero byte and the byte 255. The script sees
        // #p as 7 and p:byte(7) as 255, so a page is passed on whole and not cut at the zero byte.
        return KoL::PageFetchResult{false, std::string("bytes\0\xff", 7), KoL::mkUri(load.uri + "&final=1")};
    };
    LevelState state(s.ref, "intercept");
    EXPECT_EQ(run(state, "local p, u = submit_page('GET', '/a.php', {{key = 'pwd', value = 'secret'}}) "
                         "return #p, p:byte(7), u"),
              "7, 255, /a.php?pwd=secret&final=1");
    // The script gets the address with the real value of pwd, while the closing log line shows ***
    // in its place. The lines between the outer pair come from the steps of the load.
    EXPECT_EQ(logLabels(s.luaLog()), (Lines{"> submit_page_func", "submit_page GET", "submit_page results",
                                         "submit_page", "< submit_page_func /a.php?pwd=***&final=1"}));

    EXPECT_EQ(run(state, "return submit_page('GET', '/broken.php')"), "error box, /error")
        << "an error page is no failure";
    // Reads off the lines of the call above, because luaLog returns only what was written since it
    // was last called and the next check expects a single line.
    s.luaLog();

    StdoutCapture out;
    EXPECT_EQ(run(state, "return pcall(submit_page, 'POST', '/a.php')"),
              "false, user error (submit_page error: parameters Nothing not recognized." + postHint + ")");
    // The opening line is written before the arguments are checked, so it is there even for a
    // refused call, but the closing line is missing.
    EXPECT_EQ(logLabels(s.luaLog()), (Lines{"> submit_page_func"})) << "a failing step writes no line";
    EXPECT_EQ(out.finish(),
              "lua error in submit_page: user error (submit_page error: parameters Nothing not recognized." + postHint + ")\n");
}

// Without a table the address is returned as given, host and fragment included; with one, even an
// empty one, only its path is kept and the query added. The level is "printer", which has
// make_href among the common functions but not submit_page.
TEST(MakeHref, BuildsLinksWithTheSameChecksAndEncoding) {
    HostTestSession s;
    LevelState state(s.ref, "printer");
    // In the long case "/a.php?k=" takes 9 characters and each of the million "&" becomes the
    // three characters %26, which gives 3000009. The table that contains itself is refused by the
    // type of its value, so it is never followed into the loop.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"make_href('/inventory.php')", "/inventory.php"},
        {"make_href('/inventory.php', nil)", "/inventory.php"},
        {"make_href('/inventory.php', {})", "/inventory.php?"},
        {"make_href('/inventory.php', {{key = 'which', value = '2'}, {key = 'action', value = 'use'}})",
         "/inventory.php?which=2&action=use"},
        {"make_href('/a.php', {{key = 'a b', value = 'c&d=e+f'}})", "/a.php?a+b=c%26d%3De%2Bf"},
        // "#" stays as it is: a link may carry a fragment, and two are no URI.
        {"make_href('/a.php', {{key = 'v', value = '[1]%\\195\\169\\n#?'}})", "/a.php?v=%5B1%5D%25%C3%A9%0A#?"},
        {"make_href('/a.php', {{key = 'v', value = 'a#b#c'}})",
         "error 2: user error (make_href error: uri \"/a.php?v=a#b#c\" not recognized.)"},
        {"make_href('https://elsewhere.example/a.php#top')", "https://elsewhere.example/a.php#top"},
        {"make_href('https://elsewhere.example/a.php#top', {{key = 'a', value = '1'}})", "/a.php?a=1"},
        {"make_href('//elsewhere.example//a.php', {})", "/a.php?"},
        {"#make_href('/a.php', {{key = 'k', value = string.rep('&', 1000000)}})", "3000009"},
        {"make_href('/a.php', (function() local e = {key = 'a', value = 'b'} e.self = e return {e} end)())",
         "error 2: user error (Table keys/values are not strings: (TSTRING,TTABLE)" + stringsHint + ")"},
        {"make_href()", "error 2: user error (Not enough parameters to make_href)"},
        {"make_href(nil)", "error 2: user error (Wrong parameters to make_href)"},
        {"make_href({}, 'a=b')", "error 2: user error (Wrong parameters to make_href)"},
        {"make_href('/a.php', 'a=b')", "error 2: user error (make_href parameter 2 is not a table" + tableHint + ")"},
        {"make_href('/a.php', {{key = 'a', value = 1}})",
         "error 2: user error (Table keys/values are not strings: (TSTRING,TNUMBER)" + stringsHint + ")"},
        {"make_href(5)", "error 2: user error (make_href error: unknown url 5" + pathHint + ")"},
        {"make_href('inventory.php')", "error 2: user error (make_href error: unknown url inventory.php" + pathHint + ")"},
        {"make_href('/inventory.php?which=2')",
         "error 2: user error (make_href error: unknown url /inventory.php?which=2; pass the query as the parameter "
         "table instead: make_href(\"/inventory.php\", {{key = \"which\", value = \"2\"}}))"},
        {"make_href('a b')", "error 2: user error (make_href error: unknown url \"a b\"" + pathHint + ")"},
    };
    std::vector<std::string> results;
    {
        StdoutCapture out;
        // The expectations wait until the capture is gone, as the refused calls print their
        // failures.
        for (const auto& c : cases) results.push_back(run(state, "return " + c.first));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(results[i], cases[i].second) << cases[i].first;
    // Building a link must not touch the network side: no page load is recorded for any of the
    // cases.
    EXPECT_TRUE(s.pageLoads().empty());
    EXPECT_TRUE(s.luaLog().empty()) << "make_href is not timed";
}

// The callable is kept in a global of the Lua state, so a later chunk run in the same state can
// still use it.
TEST(AsyncSubmitPage, StartsOneLoadPerCallAndEveryCallOfTheCallableGetsItsResult) {
    HostTestSession s;
    LevelState state(s.ref, "automate");
    EXPECT_EQ(run(state, "get = async_submit_page('GET', '/inventory.php', {{key = 'which', value = '1'}}) "
                         "return type(get)"),
              "userdata");
    // Arguments given to the callable are ignored, and the second call returns the same page and
    // address as the first.
    EXPECT_EQ(run(state, "local p1, u1 = get() local p2, u2 = get('ignored', {}) return p1, u1, p1 == p2, u1 == u2"),
              "page of /inventory.php?which=1, /inventory.php?which=1, true, true");
    EXPECT_EQ(describe(s.pageLoads()), "/inventory.php?which=1") << "one load for both calls";
    // The request is logged once, with "requested" as its closing line, while each of the two
    // calls of the callable adds a result line of its own.
    EXPECT_EQ(logLabels(s.luaLog()),
              (Lines{"> async_submit_page_func", "async_submit_page GET", "async_submit_page results",
                     "async_submit_page", "< async_submit_page_func requested",
                     "< async_submit_page_func result /inventory.php?which=1",
                     "< async_submit_page_func result /inventory.php?which=1"}));

    // A POST carries the list; a later run of the state can still collect.
    EXPECT_EQ(run(state, "post = async_submit_page('POST', '/a.php', {{key = 'pwd', value = 's'}}) return 1"), "1");
    EXPECT_EQ(run(state, "return post()"), "page of /a.php, /a.php");
    // The record covers the whole session, so the first load stands in front of the new one. The
    // POST carries its pairs as a form and its address stays without a query.
    EXPECT_EQ(describe(s.pageLoads()), "/inventory.php?which=1 | /a.php POST [pwd=s]");
}

TEST(AsyncSubmitPage, LoadsRunTogetherAndCanBeCollectedInAnyOrder) {
    HostTestSession s;
    s.answerOnceStarted = 3;  // no load is answered before all three are in flight
    // The failing load is marked as an error page, yet it reaches the script as an ordinary page
    // and address and does not disturb the other two.
    s.game = [](const RecordedLoad& load) {
        if (load.uri == "/fails.php") return KoL::PageFetchResult{true, "{ error }", KoL::mkUri("/error")};
        return KoL::PageFetchResult{false, "page of " + load.uri, KoL::mkUri(load.uri)};
    };
    LevelState state(s.ref, "intercept");
    // The loads are started in the order a, b, f and collected in the order f, b, a, so a result
    // handed out by position instead of by load would land in the wrong variable.
    EXPECT_EQ(run(state, "local a = async_submit_page('GET', '/a.php') "
                         "local b = async_submit_page('GET', '/b.php') "
                         "local f = async_submit_page('GET', '/fails.php') "
                         "local fp, fu = f() local bp, bu = b() local ap, au = a() "
                         "return ap, au, bp, bu, fp, fu"),
              "page of /a.php, /a.php, page of /b.php, /b.php, { error }, /error");
}

// The loads of a session run a few at a time: the page fetcher is called
// for the next load only when one of the loads it started has its page.
TEST(AsyncSubmitPage, ManyLoadsRunAFewAtATimeInOrderAndEveryResultArrives) {
    HostTestSession s;
    std::mutex mutex;
    std::vector<std::string> fetched;
    // These counters and the list above are changed by the fetcher and by the waiters it returns,
    // possibly on different threads, so both take the mutex.
    int started = 0, finished = 0, mostInFlight = 0;
    // Replaces the session's recording fetcher with one that counts, so pageLoads stays empty in
    // this test.
    s.ref.processingStuff->pageFetcher = [&](const KoL::RefType&, const KoL::Uri& uri, const KoL::OptFormParameters&) {
        {
            std::lock_guard lock(mutex);
            fetched.push_back(uri.toString());
            // Counts the load being started as in flight: if two are running when a third starts,
            // the difference is 3.
            mostInFlight = std::max(mostInFlight, ++started - finished);
        }
        // The address is captured by value because the reference ends with the fetcher's call,
        // while the waiter runs later. A load counts as finished once its page is made, even if
        // the script has not collected it yet.
        return KoL::memoWaiter<KoL::PageFetchResult>([&, uri] {
            std::lock_guard lock(mutex);
            ++finished;
            return KoL::PageFetchResult{false, "page of " + uri.toString(), uri};
        });
    };
    // The script collects from 5000 down to 1 and compares both the page and the address with the
    // load's own number. A mixed-up result ends the run with "wrong: " and that number instead of
    // "all".
    LevelState state(s.ref, "automate");
    // The last load is waited for first, before it can have started.
    EXPECT_EQ(run(state, R"lua(
local loads = {}
for i = 1, 5000 do loads[i] = async_submit_page("GET", "/page" .. i .. ".php") end
for i = 5000, 1, -1 do
  local page, url = loads[i]()
  if page ~= "page of /page" .. i .. ".php" or url ~= "/page" .. i .. ".php" then return "wrong: " .. i end
end
return "all"
)lua"),
              "all");
    std::lock_guard lock(mutex);
    ASSERT_EQ(fetched.size(), 5000u);
    // Entry i belongs to page i + 1, as the script counts from 1. ASSERT stops at the first
    // mismatch, since one shifted entry would otherwise report thousands.
    for (std::size_t i = 0; i < fetched.size(); ++i)
        ASSERT_EQ(fetched[i], "/page" + std::to_string(i + 1) + ".php") << "started in the order of the calls";
    // This is an upper bound only: how many loads really overlap depends on timing, but there may
    // never be more than four.
    EXPECT_LE(mostInFlight, 4);
}

TEST(AsyncSubmitPage, AFetcherThatFailsToStartALoadFailsItsCallable) {
    HostTestSession s;
    // The return type has to be written out. The body only throws, so it would be deduced as void,
    // and the lambda would not fit the fetcher's type.
    s.ref.processingStuff->pageFetcher = [](const KoL::RefType&, const KoL::Uri&,
                                            const KoL::OptFormParameters&) -> KoL::Waiter<KoL::PageFetchResult> {
        throw KoL::InternalError("no fetch");
    };
    LevelState state(s.ref, "automate");
    StdoutCapture out;
    // async_submit_page itself succeeds and returns its callable; the fetcher's exception appears
    // only when the callable is called, where the script can catch it.
    EXPECT_EQ(run(state, "local get = async_submit_page('GET', '/a.php') return pcall(get)"),
              "false, InternalError \"no fetch\"");
    // The failure is printed under the name of the callable and not of async_submit_page, which
    // tells a load that failed from a call that was refused.
    EXPECT_EQ(out.finish(), "lua error in async_submit_page_callback: InternalError \"no fetch\"\n");
}

// A refused call fails at once in async_submit_page itself, with the same checks as submit_page
// but its own name in the messages, and it never reaches the fetcher.
TEST(AsyncSubmitPage, AFailingCallStartsNothing) {
    HostTestSession s;
    LevelState state(s.ref, "automate");
    StdoutCapture out;
    // Only the message is listed for each call; the loop adds the "error 2: user error (...)"
    // around it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"async_submit_page('GET')", "Not enough parameters to async_submit_page"},
        {"async_submit_page('GET', true)", "Wrong parameters to async_submit_page"},
        {"async_submit_page('GET', '/a.php', 'x')", "async_submit_page parameter 3 is not a table" + tableHint},
        {"async_submit_page('GET', '/a.php', {{}})", "key or value missing from param table" + elementHint},
        {"async_submit_page('GET', '/a.php', {which = '1'})",
         "Params table is not a list of {key = ..., value = ...} tables: pass {{key = \"which\", value = \"1\"}} "
         "instead of {which = \"1\"}"},
        {"async_submit_page('GET', '/a.php?x=1')",
         "async_submit_page error: unknown url /a.php?x=1; pass the query as the parameter table instead: "
         "async_submit_page(\"GET\", \"/a.php\", {{key = \"x\", value = \"1\"}})"},
        {"async_submit_page('get', '/a.php')", "async_submit_page error: unknown method \"get\", should be GET or POST"},
        {"async_submit_page('POST', '/a.php')",
         "async_submit_page error: parameters Nothing not recognized. A POST sends the parameter table as its form, "
         "as in async_submit_page(\"POST\", \"/a.php\", {{key = \"name\", value = \"text\"}}) ({} for none)"},
    };
    for (const auto& [call, message] : cases) {
        EXPECT_EQ(run(state, "return " + call), "error 2: user error (" + message + ")") << call;
        // Reading the log in every round limits the check to this call's lines: the opening one is
        // there, and "requested" is not.
        EXPECT_EQ(logLabels(s.luaLog()), (Lines{"> async_submit_page_func"})) << call;
    }
    EXPECT_TRUE(s.pageLoads().empty());
    EXPECT_NE(out.finish().find("lua error in async_submit_page: user error (Not enough"), std::string::npos);
}

}  // namespace
}  // namespace wendgate
