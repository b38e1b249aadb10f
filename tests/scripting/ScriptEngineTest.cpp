/*
 * Runs small Lua scripts through runLuaScript and checks what the caller, the output, the logs and
 * the cache of Lua states show afterwards. A test writes its script into the session's scripts
 * folder, calls run with a level, and unwraps the outcome with successOf or failureOf. The cache
 * belongs to the session and outlives a run, so the calls in a test build on each other and their
 * order matters. Scripts report what happens inside them through upvalues or through files in the
 * working directory. Output is compared only after the StdoutCapture around the run has been
 * finished.
 */
#include "scripting/ScriptEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Exceptions.h"
#include "scripting/ScriptTestHelpers.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/ScriptSession.h"

namespace wendgate {
namespace {

using testing::failureOf;
using testing::linesOf;
using testing::successOf;
using testing::number;
using testing::other;
using testing::text;
using testing::texts;
using testsupport::readFile;
using testsupport::ScriptSession;
using testsupport::StdoutCapture;

// GoogleTest builds a new fixture object for each test, so every test starts with its own session
// and an empty cache.
class ScriptEngine : public ::testing::Test {
protected:
    ScriptSession s;

    // Passes the session's own request, whose state is loaded, so levels that cache do so here.
    // The scripts/ prefix becomes part of the name that the engine's messages and log lines show.
    ScriptOutcome<ScriptResults> run(const std::string& level, const std::string& name,
                                     const KoL::NameValuePairs& parameters = {}, const std::string& page = "") {
        return runLuaScript(level, "scripts/" + name, s.ref, parameters, page);
    }
    // The same call for a request without loaded state, which gets a fresh Lua state even at a
    // level that caches.
    ScriptOutcome<ScriptResults> runWithoutState(const std::string& level, const std::string& name) {
        return runLuaScript(level, "scripts/" + name, s.withoutState(), {}, "");
    }
};

// Counts its calls in an upvalue: the count shows whether a state was reused.
const char* counterScript = R"lua(
local runs = 0
return function(t) runs = runs + 1 return tostring(runs) end
)lua";

// The script's counter lives as long as its Lua state, so the returned number tells which state
// answered: "1" means a new one, and a higher number means one that was kept.
TEST_F(ScriptEngine, CachedLevelsKeepTheirStateAndFreshRunsStartOver) {
    s.writeScript("counter.lua", counterScript);
    EXPECT_EQ(successOf(run("automate", "counter.lua")), texts({"1"}));
    EXPECT_EQ(successOf(run("automate", "counter.lua")), texts({"2"}));
    EXPECT_EQ(s.cachedStates(), 1u);

    // "whenever" and a request without loaded state never touch the cache.
    EXPECT_EQ(successOf(run("whenever", "counter.lua")), texts({"1"}));
    EXPECT_EQ(successOf(run("whenever", "counter.lua")), texts({"1"}));
    EXPECT_EQ(successOf(runWithoutState("automate", "counter.lua")), texts({"1"}));
    EXPECT_EQ(s.cachedStates(), 1u);
    // Going from "2" to "3" proves that the three fresh runs in between did not use the cached
    // state.
    EXPECT_EQ(successOf(run("automate", "counter.lua")), texts({"3"}));

    // Another level is another state, though the file is the same.
    EXPECT_EQ(successOf(run("process", "counter.lua")), texts({"1"}));
    EXPECT_EQ(s.cachedStates(), 2u);

    // After the cache is replaced the file is read again.
    s.writeScript("counter.lua", "return function(t) return 'changed' end");
    // The file already holds the new code, but the state loaded earlier still answers with its
    // next count, 4. An edited script takes effect only once the cache is replaced.
    EXPECT_EQ(successOf(run("automate", "counter.lua")), texts({"4"})) << "the cached state does not reread";
    s.replaceCache();
    EXPECT_EQ(successOf(run("automate", "counter.lua")), texts({"changed"}));
}

// Appends a line to "closed.txt" when its state is closed, and waits for
// the file "release" when asked to.
const char* closeCountingScript = R"lua(
wendgate_test_marker = newproxy(true)
getmetatable(wendgate_test_marker).__gc = function()
  local f = io.open("closed.txt", "a") f:write("closed\n") f:close()
end
return function(t)
  if t.hold == "yes" then
    io.open("entered", "w"):close()
    while not io.open("release") do os.execute("sleep 0.01") end
  end
  return "done"
end
)lua";

TEST_F(ScriptEngine, DroppedStatesCloseOnceNoRunHoldsThem) {
    // Lua 5.1 runs __gc for userdata and not for tables, hence the newproxy in the script. Closing
    // a state runs the finalizers still pending, and the global keeps the marker from being
    // collected earlier.
    s.writeScript("closing.lua", closeCountingScript);
    auto closed = [] { return linesOf(readFile("closed.txt")).size(); };
    // A cached state closes in a thread of its own.
    auto closedBecomes = [&](std::size_t count) { return testing::eventually([&] { return closed() == count; }); };

    successOf(run("automate", "closing.lua"));
    EXPECT_EQ(closed(), 0u);
    s.replaceCache();
    EXPECT_TRUE(closedBecomes(1)) << "a state no run holds closes with the map";

    // Keeps a run in progress: the script creates "entered" once it is inside its function and
    // then polls for "release". Waiting for "entered" before the cache is replaced ensures that
    // the state is in use at that moment.
    std::thread holder([&] { successOf(run("automate", "closing.lua", {{"hold", "yes"}})); });
    ASSERT_TRUE(testing::waitForFile("entered"));
    s.replaceCache();
    EXPECT_EQ(closed(), 1u) << "a state in use stays open";
    // The temporary stream closes at the end of the statement. The script only checks that the
    // file can be opened, so the byte written does not matter.
    std::ofstream("release").put('x');
    holder.join();
    EXPECT_TRUE(closedBecomes(2)) << "and closes when its run ends";
    // A run that outlives its cache must not put its state into the new one.
    EXPECT_EQ(s.cachedStates(), 0u);

    successOf(run("whenever", "closing.lua"));
    // No waiting here, unlike for the cached states: a fresh state is closed before runLuaScript
    // returns, so the count is already right.
    EXPECT_EQ(closed(), 3u) << "a fresh state closes after its run";
}

TEST_F(ScriptEngine, RunsOfOneKeyNeverOverlap) {
    s.writeScript("trace.lua", R"lua(
local function mark(what) local f = io.open("trace.txt", "a") f:write(what, "\n") f:close() end
return function(t)
  mark("enter")
  os.execute("sleep 0.02")
  mark("exit")
  return "ok"
end
)lua");
    // All threads start on an empty cache, so some of them miss it at once.
    std::vector<std::thread> threads;
    // Four threads with three runs each, and two marks per run, give the 24 lines expected below.
    // The sleep between the marks makes an overlap likely to show if runs were not kept apart.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 3; ++j) successOf(run("automate", "trace.lua"));
        });
    for (auto& thread : threads) thread.join();

    auto trace = linesOf(readFile("trace.txt"));
    ASSERT_EQ(trace.size(), 24u);
    // Runs that take turns alternate strictly, with "enter" on even indexes and "exit" on odd
    // ones. Two overlapping runs would put two "enter" lines next to each other.
    for (std::size_t i = 0; i < trace.size(); ++i) EXPECT_EQ(trace[i], i % 2 ? "exit" : "enter") << "line " << i;
    // The threads that missed the cache together must still end up with one state for the key.
    EXPECT_EQ(s.cachedStates(), 1u);
}

TEST_F(ScriptEngine, ASyntaxErrorIsALoadFailureAndIsNeverCached) {
    s.writeScript("broken.lua", "return function(t) return t.text\n");
    // The second attempt must compile the file again and print the same three lines. Had the first
    // one left anything in the cache, the output would differ.
    for (int attempt = 0; attempt < 2; ++attempt) {
        StdoutCapture out;
        ScriptFailure failure = failureOf(run("printer", "broken.lua"));
        auto lines = linesOf(out.finish());
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "luaload error!");
        EXPECT_EQ(lines[1], "luaload error, top = 2");
        const std::string luaMessage = "broken.lua:2: 'end' expected (to close 'function' at line 1) near '<eof>'";
        EXPECT_EQ(lines[2], "luaload error: " + luaMessage);
        EXPECT_EQ(failure.message, "error 3 loading code (scripts/broken.lua):\n" + luaMessage);
        // Nothing has run when compiling fails, so there is no call stack to show.
        EXPECT_EQ(failure.traceback, "");
        EXPECT_EQ(s.cachedStates(), 0u);
    }
}

TEST_F(ScriptEngine, AFailingTopLevelIsAFailureWithItsTraceback) {
    s.writeScript("fails.lua", "local function setup() error('cannot start') end\nsetup()\nreturn function() end");
    StdoutCapture out;
    ScriptFailure failure = failureOf(run("process", "fails.lua"));
    auto lines = linesOf(out.finish());
    // Only a lower bound, since the number of stack frames after the heading is not fixed here. It
    // must be an ASSERT because the lines are indexed below.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "lua error!");
    EXPECT_EQ(lines[1], "lua error, top = 2");
    const std::string luaMessage = "fails.lua:1: cannot start";
    EXPECT_EQ(lines[2], "lua error: " + luaMessage);
    EXPECT_EQ(lines[3], "traceback: ");
    EXPECT_EQ(lines[4], "stack traceback:");
    // The wording tells a file that failed while its top-level code ran from one that did not
    // compile and from one whose returned function failed.
    EXPECT_EQ(failure.message, "error running loading code (scripts/fails.lua):\n" + luaMessage);
    EXPECT_NE(failure.traceback.find("in function 'setup'"), std::string::npos) << failure.traceback;
    EXPECT_EQ(s.cachedStates(), 0u);
}

TEST_F(ScriptEngine, AnErrorInTheScriptIsAFailureWithItsTraceback) {
    s.writeScript("raises.lua", R"lua(local function check(t)
  if t.kind == "table" then error({}) end
  error("bad page " .. t.text)
end
return function(t) check(t) end
)lua");
    StdoutCapture out;
    // The page arrives in the script as t.text, so "X" ends up in the message.
    ScriptFailure failure = failureOf(run("automate", "raises.lua", {}, "X"));
    auto lines = linesOf(out.finish());
    const std::string luaMessage = "raises.lua:3: bad page X";
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "lua-call error!");
    EXPECT_EQ(lines[1], "lua-call error, top = 2");
    EXPECT_EQ(lines[2], "lua-call error: " + luaMessage);
    EXPECT_EQ(lines[3], "call-traceback: ");
    EXPECT_EQ(failure.message, "error running code (scripts/raises.lua):\n" + luaMessage);
    EXPECT_NE(failure.traceback.find("in function 'check'"), std::string::npos) << failure.traceback;

    // The failed call left the state sound.
    StdoutCapture again;
    // Runs on the same cached state as the failure before. Values left on the stack by that call
    // would bring the warning about Lua's top. The error value is a table this time, so the
    // message holds a printed form of it instead of a string.
    failure = failureOf(run("automate", "raises.lua", {{"kind", "table"}}));
    std::string printed = again.finish();
    EXPECT_EQ(printed.find("Warning: Lua top is"), std::string::npos) << printed;
    EXPECT_EQ(failure.message, "error running code (scripts/raises.lua):\na table: []");
}

TEST_F(ScriptEngine, LeftoverValuesOnTheStackAreTrimmedWithAWarning) {
    // The top-level code's values before its last one stay on the stack.
    s.writeScript("leftovers.lua", "return 1, 2, function(t) return 'x' end");
    StdoutCapture out;
    EXPECT_EQ(successOf(run("automate", "leftovers.lua")), texts({"x"}));
    EXPECT_EQ(successOf(run("automate", "leftovers.lua")), texts({"x"}));
    // The values 1 and 2 are left over from loading, which happens once. The first run removes
    // them with the warning and the second, on the same state, finds nothing to trim, so there is
    // a single line.
    EXPECT_EQ(linesOf(out.finish()), std::vector<std::string>{"Warning: Lua top is 3"});
}

TEST_F(ScriptEngine, AScriptThatLocksItsGlobalsStillRuns) {
    // The engine's own globals are read and written raw: through the
    // metatable, a failure would be raised outside any protected call and
    // end the process.
    s.writeScript("locked.lua", R"lua(
setmetatable(_G, {__index = function(_, k) error("no global " .. k) end,
                  __newindex = function(_, k) error("read-only " .. k) end})
return function(t) if t.text == "fail" then error("failed") end return "ran" end
)lua");
    // The loop variable hides the fixture's run method, so the call has to go through this.
    for (int run = 0; run < 2; ++run) EXPECT_EQ(successOf(this->run("automate", "locked.lua")), texts({"ran"}));
    StdoutCapture out;
    ScriptFailure failure = failureOf(run("automate", "locked.lua", {}, "fail"));
    out.finish();
    // Lua gives this text when the handler of a protected call raises an error itself, so the
    // script's own "failed" is lost. The state must still serve the run after it.
    EXPECT_EQ(failure.message, "error running code (scripts/locked.lua):\nerror in error handling");
    EXPECT_EQ(successOf(run("automate", "locked.lua")), texts({"ran"}));
}

TEST_F(ScriptEngine, ResultsAreTheReturnedStringsAndNumbersInOrder) {
    s.writeScript("results.lua", R"lua(return function(t)
  if t.mode == "mixed" then return "abc", 5, nil, {}, 2.5, true end
  if t.mode == "none" then return end
  return t.text, #t.text
end)lua");
    // Values that are neither strings nor numbers are not dropped: each keeps its place and is
    // reported by its type name. Returning nothing gives an empty list, not a failure.
    ScriptResults mixed = {text("abc"),     number("5"),   other("nil"),
                           other("table"), number("2.5"), other("boolean")};
    EXPECT_EQ(successOf(run("automate", "results.lua", {{"mode", "mixed"}})), mixed);
    EXPECT_EQ(successOf(run("automate", "results.lua", {{"mode", "none"}})), ScriptResults{});

    // The length is explicit because the page contains a zero byte: 3 characters of opening tag, 3
    // raw bytes and 4 characters of closing tag make 10. The script returns #t.text, so the number
    // proves that the page was not cut at the zero.
    const std::string page("<b>\0\xe9\xff</b>", 10);
    EXPECT_EQ(successOf(run("automate", "results.lua", {}, page)), (ScriptResults{text(page), number("10")}));
    // A parameter named "text" does not hide the page.
    EXPECT_EQ(successOf(run("automate", "results.lua", {{"text", "not the page"}}, page)), (ScriptResults{text(page), number("10")}));

    // A file whose code returns nothing fails at each call, not at set-up.
    s.writeScript("nothing.lua", "local x = 1");
    ScriptFailure failure = failureOf(run("automate", "nothing.lua"));
    EXPECT_TRUE(failure.message.starts_with("error running code (scripts/nothing.lua):\nthe file must return"))
        << failure.message;
}

TEST_F(ScriptEngine, AScriptThatCannotBeReadIsRaisedNamingTheFile) {
    // A folder with a script's name can be opened but not read, which gives a different message
    // from a file that is missing.
    std::filesystem::create_directory("scripts/folder.lua");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing.lua", "user error (scripts/missing.lua: openFile: No such file or directory)"},
        {"folder.lua", "user error (scripts/folder.lua: read: Is a directory)"},
    };
    for (const auto& [name, shown] : cases) {
        StdoutCapture out;
        // A file that cannot be read is thrown as an exception instead of returned as a
        // ScriptFailure. It passes two timed steps on the way out, the inner one for the file and
        // the outer one for file and level, and each prints its line.
        try {
            run("automate", name);
            ADD_FAILURE() << name << " ran";
        } catch (const KoL::UserError& e) {
            EXPECT_EQ(std::string(e.what()), shown);
        }
        EXPECT_EQ(linesOf(out.finish()),
                  (std::vector<std::string>{"log:setup lua: scripts/" + name + " exception: " + shown,
                                            "log:setup lua instance: scripts/" + name + "|automate exception: " +
                                                shown}));
        EXPECT_EQ(s.cachedStates(), 0u);
    }
}

// The part of a "lua-log.txt" line after its duration.
std::vector<std::string> labels(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.substr(line.find("ms] ") + 4));
    return out;
}

TEST_F(ScriptEngine, EachCallWritesItsLineToTheLuaLog) {
    s.writeScript("quiet.lua", "return function(t) wendgate_debug_print('seen ' .. t.text) return '' end");
    // The lengths in the log come from the parameters and not from the page. "param length" is the
    // length of raw_input_params: 2 for [] and 11 for the list with one pair. "text length"
    // appears only for a parameter named text, so "xyz" gives 3 although the page has 4
    // characters. The path is taken from "path" alone; "requestpath" leaves it at Nothing.
    run("automate", "quiet.lua", {{"path", "/fight.php"}, {"raw_input_params", "[]"}}, "abc");
    run("automate", "quiet.lua", {{"raw_input_params", "[(\"a\",\"1\")]"}, {"text", "xyz"}, {"path", "/a\"b"}}, "page");
    run("automate", "quiet.lua", {{"requestpath", "/x"}}, "p");
    EXPECT_EQ(labels(s.logLines("lua-log.txt")),
              (std::vector<std::string>{
                  "run_lua_code:scripts/quiet.lua [Just \"/fight.php\", param length 2, no text]",
                  "wendgate_debug_print: seen abc",
                  "run_lua_code:scripts/quiet.lua [Just \"/a\\\"b\", param length 11, text length 3]",
                  "wendgate_debug_print: seen page",
                  "run_lua_code:scripts/quiet.lua [Nothing, param length 0, no text]",
                  "wendgate_debug_print: seen p",
              }));
}

TEST_F(ScriptEngine, TheStepsOfARunAreTimed) {
    s.writeScript("plain.lua", "return function(t) return t.text end");
    // This level builds and closes its state within a single run, so the set-up steps and "close
    // lua" both appear in the log.
    run("whenever", "plain.lua");
    std::vector<std::string> steps;
    for (const auto& line : s.logLines("timing-log.txt"))
        if (line.find(">] ") != std::string::npos) steps.push_back(line.substr(line.find(">] ") + 3));
    EXPECT_EQ(steps, (std::vector<std::string>{"setup lua instance: scripts/plain.lua|whenever",
                                               "setup lua: scripts/plain.lua", "do lua loading code: scripts/plain.lua",
                                               "prepare for lua code", "run lua code: scripts/plain.lua",
                                               "retrieving results", "close lua"}));
}

TEST_F(ScriptEngine, ACachedStateActsForTheRequestThatBuiltIt) {
    s.writeScript("printing.lua", "return function(t) wendgate_debug_print(t.text) return '' end");
    run("automate", "printing.lua", {}, "first request");
    s.discardLogs();

    // A copy of the request with a log channel of its own. The rest is unchanged, so it finds the
    // state that the first request cached, and the two channels show which request a line belongs
    // to.
    KoL::RefType later = s.ref;
    later.logStuff.textLogChannel = std::make_shared<KoL::Channel<KoL::LogAction>>();
    runLuaScript("automate", "scripts/printing.lua", later, {}, "later request");
    // The host functions were bound to the first request when the state was built, so the script's
    // print goes to that request's log, though it carries the later page. The line for the call
    // itself goes to the later channel and is absent here.
    EXPECT_EQ(labels(s.logLines("lua-log.txt")), std::vector<std::string>{"wendgate_debug_print: later request"});
    ASSERT_EQ(later.logStuff.textLogChannel->size(), 7u) << "the call line and the three steps";
}

TEST(ScriptEngineLifetime, ASessionWithCachedStatesCanBeFreed) {
    // Watches the session without owning it, so it can tell whether the last owner is gone once
    // the block ends.
    std::weak_ptr<KoL::SessionDataType> session;
    {
        ScriptSession s;
        s.writeScript("keep.lua", "return function(t) wendgate_debug_print('x') return '' end");
        successOf(runLuaScript("automate", "scripts/keep.lua", s.ref, {}, ""));
        // The test means something only while a state is cached. The session owns the cache, the
        // cache owns the Lua state and the state holds the host functions; if those owned the
        // session in turn, the circle would never be freed.
        ASSERT_EQ(s.cachedStates(), 1u);
        session = s.ref.otherStuff.sessionData;
    }
    EXPECT_TRUE(session.expired()) << "the cached state's functions must not keep their session alive";
}

}  // namespace
}  // namespace wendgate
