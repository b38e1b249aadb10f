// The limits of the settings at work in the script engine: a run that loops
// is stopped (or, where the limit cannot stop it, given up) with a message
// naming the script and the limit, and the state it ran in is not used
// again; closing a state waits for no finaliser; waiting for pages does not
// count; a script
// that allocates without end fails with "not enough memory"; the settings
// that do not read are refused with one line.

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Exceptions.h"
#include "base/Threads.h"
#include "base/Waiter.h"
#include "base/WatchedSteps.h"
#include "scripting/HostTestSession.h"
#include "scripting/ScriptEngine.h"
#include "scripting/ScriptLimitSettings.h"
#include "scripting/ScriptTestHelpers.h"
#include "support/Process.h"
#include "support/ScriptSession.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using testing::failureOf;
using testing::successOf;
using testing::texts;
using testsupport::ScopedEnv;
using testsupport::StdoutCapture;

// The 0.2 here has to agree with the value the ScriptLimits fixture sets; changing one without the
// other breaks the comparisons.
const std::string stopMessage =
    "stopped: the script ran for more than 0.2 s of CPU time (WENDGATE_SCRIPT_CPU_SECONDS)";

// Counts its runs in an upvalue, so a run that starts over shows a new
// state; loops when asked to, plainly or inside pcall, or in a finaliser,
// which Lua runs with hooks off, so the limit cannot stop it: that one loops
// until its flag file holds something other than "0". "closing" leaves such
// a finaliser on the state and loops plainly: the limit stops the loop, and
// closing the stopped state runs the finaliser.
const char* loopingScript = R"lua(
local runs = 0
-- Reads its flag without taking memory, which a state stopped for its CPU
-- time gives its finalisers none of: "0" is a constant of this function.
local function stuckOn(flag)
  flag:setvbuf("no")  -- else the read after the seek is served from the buffer
  return function()
    repeat flag:seek("set") until flag:read(1) ~= "0"
  end
end
return function(t)
  runs = runs + 1
  if t.loop == "plain" then
    while true do end
  elseif t.loop == "caught" then
    while true do pcall(function() while true do end end) end
  elseif t.loop == "finaliser" then
    -- Opened first, closed after the finaliser: Lua finalises the newest first.
    local flag = io.open(t.flag)
    local p = newproxy(true)
    getmetatable(p).__gc = stuckOn(flag)
    p = nil
    collectgarbage()
  elseif t.loop == "closing" then
    local flag = io.open(t.flag)
    kept = newproxy(true)
    getmetatable(kept).__gc = stuckOn(flag)
    while true do end
  end
  return tostring(runs)
end
)lua";

// Members are built in order, so both variables are set before the session exists, and they are
// destroyed in reverse, so the session is gone before the variables are. The short CPU limit keeps
// the looping tests quick. Passing nullptr leaves the memory variable unset, whatever the
// developer's shell holds.
class ScriptLimits : public ::testing::Test {
protected:
    ScopedEnv cpu{"WENDGATE_SCRIPT_CPU_SECONDS", "0.2"};
    ScopedEnv memory{"WENDGATE_SCRIPT_MEMORY_MB", nullptr};
    testsupport::ScriptSession s;
};

TEST_F(ScriptLimits, ALoopingRunIsStoppedOrGivenUpAndTheNextRunStartsInANewState) {
    s.writeScript("loop.lua", loopingScript);
    struct Case {
        std::string level, loop;
        bool givenUp;  // else the limit stops it
    };
    const std::vector<Case> cases = {
        {"process", "plain", false},      {"printer", "plain", false},     {"automate", "plain", false},
        {"intercept", "plain", false},    {"whenever", "plain", false},    {"automate", "caught", false},
        {"whenever", "caught", false},    {"automate", "finaliser", true}, {"whenever", "finaliser", true},
        {"automate", "closing", true},    {"whenever", "closing", true},
    };
    const std::string givenUpLine =
        "scripts/loop.lua could not be stopped at its CPU limit (it is inside a C function or a finaliser): its "
        "run and its Lua state are left behind, and the CPU it takes comes back only with a restart of Wendgate\n";
    for (const auto& c : cases) {
        const std::string what = c.level + " " + c.loop;
        const std::string flag = s.path("flag-" + c.level + "-" + c.loop);
        std::ofstream(flag) << "0";
        s.replaceCache();
        auto run = [&](const std::string& loop) {
            return runLuaScript(c.level, "scripts/loop.lua", s.ref, {{"loop", loop}, {"flag", flag}}, "");
        };
        EXPECT_EQ(successOf(run("no")), texts({"1"})) << what;

        StdoutCapture out;
        auto start = std::chrono::steady_clock::now();
        // On a thread of its own, as a page job runs it: a run given up is
        // answered by the take-over's thread.
        auto running = std::make_shared<KoL::OneShot<ScriptOutcome<ScriptResults>>>();
        KoL::forkThread([running, level = c.level, loop = c.loop, flag, ref = s.ref] {
            KoL::Owed answering([&](KoL::TakeOver& takeOver) {
                running->set(std::any_cast<ScriptFailure>(takeOver.outcome));
            });
            running->setFrom([&] { return runLuaScript(level, "scripts/loop.lua", ref, {{"loop", loop}, {"flag", flag}}, ""); });
        });
        // A finaliser nobody gives up ends once let go, late.
        running->waitFor(std::chrono::seconds(8));
        if (c.givenUp) std::ofstream(flag) << "1";
        ScriptFailure failure = failureOf(running->wait());
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string printed = out.finish();
        EXPECT_EQ(failure.message, "error running code (scripts/loop.lua):\n" + stopMessage) << what;
        EXPECT_EQ(failure.summary, "loop.lua stopped with an error: " + stopMessage) << what;
        if (c.givenUp) {
            EXPECT_GE(took, 2.2) << what << ": given up before the limit and the grace";
            EXPECT_LT(took, 4.5) << what;
            EXPECT_NE(printed.find(givenUpLine), std::string::npos) << printed;
            EXPECT_EQ(printed.find(givenUpLine), printed.rfind(givenUpLine)) << what << ": said once";
        } else {
            EXPECT_TRUE(failure.traceback.starts_with("\nstack traceback:\n\tloop.lua:")) << failure.traceback;
            EXPECT_NE(printed.find("lua-call error: " + stopMessage + "\n"), std::string::npos) << printed;
            EXPECT_LT(took, 2.0) << what;
        }

        // Neither the stopped state nor the one given up is used or waited for.
        EXPECT_EQ(successOf(run("no")), texts({"1"})) << what;
    }
}

TEST_F(ScriptLimits, ClearingTheCacheDoesNotWaitForAStatesFinaliser) {
    // The finaliser is left on the state, which stays cached.
    s.writeScript("keeps.lua", R"lua(
kept = newproxy(true)
getmetatable(kept).__gc = function()
  while not io.open("release") do end
  io.open("released", "w"):close()
end
return function(t) return "kept" end
)lua");
    EXPECT_EQ(successOf(runLuaScript("automate", "scripts/keeps.lua", s.ref, {}, "")), texts({"kept"}));
    auto clearing = std::async(std::launch::async, [&] { s.replaceCache(); });
    bool prompt = clearing.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    std::ofstream(s.path("release")).put('x');
    clearing.wait();
    EXPECT_TRUE(prompt) << "the clearing waited for the finaliser";
    EXPECT_TRUE(testing::waitForFile(s.path("released"))) << "the state was closed elsewhere";
}

// The loop runs while the chunk is being loaded, before it can return its function. That is why
// the message says "running loading code", and why no state may reach the cache.
TEST_F(ScriptLimits, TopLevelCodeThatLoopsFailsItsSetUp) {
    s.writeScript("top.lua", "while true do end\nreturn function(t) return 'never' end");
    StdoutCapture out;
    ScriptFailure failure = failureOf(runLuaScript("automate", "scripts/top.lua", s.ref, {}, ""));
    out.finish();
    EXPECT_EQ(failure.message, "error running loading code (scripts/top.lua):\n" + stopMessage);
    EXPECT_EQ(s.cachedStates(), 0u);
}

TEST_F(ScriptLimits, WithNoLimitALongRunEnds) {
    // Overrides the fixture's 0.2 for this test; 0 means no limit. The script burns 0.5 s of
    // os.clock time, more than twice the fixture's limit, so it would be stopped if that still
    // applied. The session already exists at this point, so the setting has to be read later than
    // its construction.
    ScopedEnv none{"WENDGATE_SCRIPT_CPU_SECONDS", "0"};
    s.writeScript("long.lua", R"lua(
return function(t)
  local start = os.clock()
  while os.clock() - start < 0.5 do end
  return "done"
end
)lua");
    EXPECT_EQ(successOf(runLuaScript("automate", "scripts/long.lua", s.ref, {}, "")), texts({"done"}));
}

TEST_F(ScriptLimits, TimeWaitingForPagesDoesNotCount) {
    testing::HostTestSession host;
    // Each load sleeps 150 ms. The three submit_page calls alone wait about 450 ms, well over the
    // 0.2 s limit still in force, while using almost no CPU time.
    host.game = [](const testing::RecordedLoad& load) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return KoL::PageFetchResult{false, "page of " + load.uri, KoL::mkUri(load.uri)};
    };
    // The extra parentheses around the calls in the script cut their results down to the first
    // value, the page text.
    host.scripts.writeScript("pages.lua", R"lua(
return function(t)
  local seen = {}
  for i = 1, 3 do seen[#seen + 1] = (submit_page("GET", "/page" .. i .. ".php")) end
  local later = async_submit_page("GET", "/later.php")
  seen[#seen + 1] = (later())
  return table.concat(seen, ", ")
end
)lua");
    KoL::RefType ref = host.ref;
    ref.stateLoaded = false;  // a fresh state: the host's session has no cache
    EXPECT_EQ(successOf(runLuaScript("automate", "scripts/pages.lua", ref, {}, "")),
              texts({"page of /page1.php, page of /page2.php, page of /page3.php, page of /later.php"}));
}

TEST_F(ScriptLimits, AScriptThatAllocatesWithoutEndFailsAndLeavesNoStateBehind) {
    ScopedEnv cap{"WENDGATE_SCRIPT_MEMORY_MB", "16"};
    s.writeScript("fill.lua", R"lua(
local runs = 0
local function fill()
  kept = {}
  while true do kept[#kept + 1] = string.rep("x", 1048576) .. #kept end
end
return function(t)
  runs = runs + 1
  if t.fill == "yes" then fill() end
  if t.fill == "caught" then
    local ok, e = pcall(fill)
    kept = nil
    error("my own message after " .. e, 0)
  end
  if t.fill == "error" then error("an earlier error") end
  return tostring(runs)
end
)lua");
    auto run = [&](const std::string& fill) {
        return runLuaScript("automate", "scripts/fill.lua", s.ref, {{"fill", fill}}, "");
    };
    EXPECT_EQ(successOf(run("no")), texts({"1"}));
    StdoutCapture out;
    // Lua runs no handler for a memory error: the earlier error's traceback
    // must not stand for it.
    failureOf(run("error"));
    const std::string capped =
        "not enough memory: the script's Lua state may hold at most 16 MiB (WENDGATE_SCRIPT_MEMORY_MB)";
    ScriptFailure failure = failureOf(run("yes"));
    EXPECT_EQ(failure.message, "error running code (scripts/fill.lua):\n" + capped);
    EXPECT_EQ(failure.summary, "fill.lua stopped with an error: " + capped);
    EXPECT_EQ(failure.traceback, "");
    EXPECT_NE(out.finish().find("lua-call error: " + capped + "\n"), std::string::npos);
    EXPECT_EQ(s.cachedStates(), 0u) << "the full state was closed";
    EXPECT_EQ(successOf(run("no")), texts({"1"}));

    StdoutCapture caught;
    EXPECT_EQ(failureOf(run("caught")).message,
              "error running code (scripts/fill.lua):\nmy own message after not enough memory")
        << "a script's own error stays its own";
    caught.finish();
}

TEST(ScriptLimitSettings, ReadTheirValuesOrRefuseThemInOneLine) {
    struct Case {
        const char* cpu;
        const char* memory;
        std::string expected;  // "cpu seconds, memory bytes" or the message
    };
    // Unset gives the defaults, 10 s and 512 MiB (512 * 1048576 = 536870912), but an empty value
    // is refused. 4096 MiB is 2^32 bytes, which needs more than 32 bits. The refused CPU values
    // include forms strtod would accept, such as "1e3", " 5", "5." and "inf". The twenty nines
    // exceed 64 bits and must be refused, not wrapped.
    const std::vector<Case> cases = {
        {nullptr, nullptr, "10, 536870912"},
        {"0", "0", "0, 0"},
        {"2.5", "1", "2.5, 1048576"},
        {"30", "4096", "30, 4294967296"},
        {"", nullptr,
         "WENDGATE_SCRIPT_CPU_SECONDS is \"\": expected a number of seconds, such as 10 or 2.5 (0: no limit)"},
        {"-1", nullptr,
         "WENDGATE_SCRIPT_CPU_SECONDS is \"-1\": expected a number of seconds, such as 10 or 2.5 (0: no limit)"},
        {"1e3", nullptr,
         "WENDGATE_SCRIPT_CPU_SECONDS is \"1e3\": expected a number of seconds, such as 10 or 2.5 (0: no limit)"},
        {" 5", nullptr,
         "WENDGATE_SCRIPT_CPU_SECONDS is \" 5\": expected a number of seconds, such as 10 or 2.5 (0: no limit)"},
        {"5.", nullptr,
         "WENDGATE_SCRIPT_CPU_SECONDS is \"5.\": expected a number of seconds, such as 10 or 2.5 (0: no limit)"},
        {"inf", nullptr,
         "WENDGATE_SCRIPT_CPU_SECONDS is \"inf\": expected a number of seconds, such as 10 or 2.5 (0: no limit)"},
        {nullptr, "512MB",
         "WENDGATE_SCRIPT_MEMORY_MB is \"512MB\": expected a whole number of MiB, such as 512 (0: no limit)"},
        {nullptr, "1.5",
         "WENDGATE_SCRIPT_MEMORY_MB is \"1.5\": expected a whole number of MiB, such as 512 (0: no limit)"},
        {nullptr, "99999999999999999999",
         "WENDGATE_SCRIPT_MEMORY_MB is \"99999999999999999999\": expected a whole number of MiB, such as 512 (0: "
         "no limit)"},
    };
    for (const auto& c : cases) {
        ScopedEnv cpu{"WENDGATE_SCRIPT_CPU_SECONDS", c.cpu};
        ScopedEnv memory{"WENDGATE_SCRIPT_MEMORY_MB", c.memory};
        std::string seen;
        // A refusal becomes the text to compare, so good and bad rows share one check; an
        // exception of another type still fails the test.
        try {
            lua::StateLimits limits = scriptLimitSettings();
            char seconds[32];
            // %g prints 10 and 2.5 as the table spells them, where std::to_string would give
            // 10.000000.
            std::snprintf(seconds, sizeof seconds, "%g", limits.cpuSeconds);
            seen = std::string(seconds) + ", " + std::to_string(limits.memoryBytes);
        } catch (const KoL::UserError& e) {
            seen = e.message();
        }
        EXPECT_EQ(seen, c.expected) << (c.cpu ? c.cpu : "unset") << " / " << (c.memory ? c.memory : "unset");
    }
}

}  // namespace
}  // namespace wendgate
