// The limits of a state: a run stopped for its CPU time whatever the script
// does to catch that, time blocked in a host function not counted, the
// memory cap, and memory given back when a state closes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "lua/HostFunctions.h"
#include "lua/LuaStack.h"
#include "lua/LuaState.h"
#include "lua/LuaTestState.h"
#include "lua/LuaValues.h"
#include "lua/StateLimits.h"
#include "support/TempDir.h"

namespace wendgate::lua {
namespace {

using testing::runChunk;
using testing::TestState;

constexpr int memoryError = 4;  // LUA_ERRMEM

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Burns the thread's CPU for the given milliseconds.
void spin(std::chrono::milliseconds length) {
    auto end = std::chrono::steady_clock::now() + length;
    volatile unsigned sink = 0;
    while (std::chrono::steady_clock::now() < end) sink = sink + 1;
}

void registerRaw(LuaStateHandle state, const std::string& name, RawHostFunction function) {
    pushRawHostFunction(state, std::move(function));
    setGlobal(state, name);
}

TEST(StateLimits, ARunPastItsCpuLimitStopsHoweverTheScriptCatches) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain loop", "while true do end"},
        {"loop in a function", "local function f() local x = 0 while true do x = x + 1 end end f()"},
        {"pcall inside the loop", "while true do pcall(function() while true do end end) end"},
        {"pcall returning at once", "local n = 0 while true do pcall(function() n = n + 1 end) end"},
        {"xpcall whose handler loops", "xpcall(function() while true do end end, function(e) while true do end end)"},
        {"error handler that retries",
         "local function work() while true do end end "
         "while true do xpcall(work, function(e) return e end) end"},
        {"coroutine", "local co = coroutine.wrap(function() while true do end end) co()"},
        {"new coroutines in a loop",
         "while true do coroutine.resume(coroutine.create(function() while true do end end)) end"},
        {"nested coroutines catching",
         "local function inner() while true do end end "
         "local outer = coroutine.wrap(function() while true do pcall(coroutine.wrap(inner)) end end) "
         "while true do pcall(outer) end"},
        {"recursion catching its own failure", "local function f() while true do pcall(f) end end f()"},
        {"allocating loop", "local t = {} while true do t[#t % 100 + 1] = {} end"},
        {"host function in the loop", "while true do spin() end"},
        {"string building loop", "local s = '' while true do s = s .. 'x' if #s > 4096 then s = '' end end"},
        // Each would run its 3 s to the end if debug.sethook took the hook off.
        {"hook removed", "debug.sethook() local t = os.clock() while os.clock() - t < 3 do end"},
        {"hook removed from a coroutine",
         "local co = coroutine.create(function() local t = os.clock() while os.clock() - t < 3 do end end) "
         "debug.sethook(co) coroutine.resume(co)"},
        {"hook replaced", "debug.sethook(function() end, 'l') local t = os.clock() while os.clock() - t < 3 do end"},
    };
    for (const auto& [what, source] : cases) {
        TestState state({0.3, 0});
        registerRaw(state, "spin", [](LuaStateHandle) {
            spin(std::chrono::milliseconds(2));
            return 0;
        });
        auto start = std::chrono::steady_clock::now();
        auto outcome = runChunk(state, source);
        double took = secondsSince(start);
        EXPECT_EQ(outcome.status, memoryError) << what;
        EXPECT_EQ(latestRunLimit(state), RunLimit::CpuTime) << what;
        EXPECT_LT(took, 2.0) << what;
        EXPECT_GE(took, 0.25) << what << ": stopped before the limit";
        EXPECT_TRUE(cpuStopTraceback(state).starts_with("\nstack traceback:\n\t")) << what;

        // The next run starts with a fresh budget.
        EXPECT_EQ(testing::run(state, "local x = 0 for i = 1, 1000 do x = x + i end return x"), "500500") << what;
        EXPECT_EQ(latestRunLimit(state), RunLimit::None) << what;
    }
}

TEST(StateLimits, TheTracebackOfAStoppedRunIsLuasOwnOfWhereItLooped) {
    TestState state({0.1, 0});
    // Lua's traceback taken on the line that loops.
    ASSERT_EQ(loadChunk(state,
                        "local function busy()\n  seen = debug.traceback('', 1) while true do end\nend\n"
                        "local co = coroutine.wrap(function() busy() end)\nco()\n",
                        "=loop"),
              0);
    ASSERT_EQ(protectedCall(state, 0, 0, 0), memoryError);
    getGlobal(state, "seen");
    EXPECT_EQ(cpuStopTraceback(state), toStringAt(state, -1));
    EXPECT_NE(cpuStopTraceback(state).find("loop:2: in function 'busy'"), std::string::npos);
}

TEST(StateLimits, TimeBlockedInAHostFunctionIsNotCounted) {
    TestState state({0.2, 0});
    registerRaw(state, "wait", [](LuaStateHandle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return 0;
    });
    auto outcome = runChunk(state, "for i = 1, 4 do wait() end return 'waited'");
    EXPECT_EQ(outcome.status, 0) << (outcome.values.empty() ? "" : outcome.values[0]);
    EXPECT_EQ(latestRunLimit(state), RunLimit::None);

    // A run that has no limit is never stopped.
    TestState unlimited({0, 0});
    registerRaw(unlimited, "spin", [](LuaStateHandle) {
        spin(std::chrono::milliseconds(300));
        return 0;
    });
    EXPECT_EQ(runChunk(unlimited, "spin() return 1").status, 0);
}

TEST(StateLimits, LuaCodeCalledByAHostFunctionBelongsToTheRun) {
    TestState state({0.2, 0});
    // As the timing host function does: a Lua function run under a nested
    // protected call, whose status the host function passes on.
    registerRaw(state, "call", [](LuaStateHandle s) {
        int status = protectedCall(s, 0, 0, 0);
        pushInteger(s, status);
        return 1;
    });
    auto start = std::chrono::steady_clock::now();
    auto outcome = runChunk(state, "local status = call(function() while true do end end) while true do end");
    EXPECT_EQ(outcome.status, memoryError);
    EXPECT_EQ(latestRunLimit(state), RunLimit::CpuTime);
    EXPECT_LT(secondsSince(start), 2.0);
}

TEST(StateLimits, PastTheMemoryCapLuaRaisesNotEnoughMemoryButHostCodeNeverFails) {
    TestState state({0, 8 << 20});
    auto outcome = runChunk(state, "local t = {} while true do t[#t + 1] = string.rep('x', 1048576) .. #t end");
    EXPECT_EQ(outcome.status, memoryError);
    EXPECT_EQ(outcome.values, std::vector<std::string>{"not enough memory"});
    EXPECT_EQ(latestRunLimit(state), RunLimit::Memory);
    EXPECT_LE(memoryInUse(state), std::size_t{8} << 20);

    // A script may catch it and go on.
    EXPECT_EQ(testing::run(state, "return pcall(string.rep, 'x', 16777216)"), "false, not enough memory");
    EXPECT_EQ(testing::run(state, "collectgarbage() return #string.rep('x', 1048576)"), "1048576");

    // A host function may push more than the cap holds; the script's next
    // allocation is the one that fails.
    registerRaw(state, "big", [](LuaStateHandle s) {
        pushByteString(s, std::string(16 << 20, 'b'));
        return 1;
    });
    EXPECT_EQ(testing::run(state, "local b = big() return #b"), "16777216");
    EXPECT_EQ(testing::run(state, "local b = big() return b .. 'more'"), "error 4: not enough memory");
    // So may the host outside a run.
    pushByteString(state, std::string(16 << 20, 'c'));
    EXPECT_EQ(objectLength(state, -1), std::size_t{16} << 20);
    popValues(state, 1);
}

TEST(StateLimits, FinalisersThatClosingRunsKeepToTheMemoryCap) {
    testsupport::TempDir dir;
    const std::string progress = dir.file("progress.txt");
    // Writes an "x" for each MiB it holds, up to 64.
    const std::string finaliser = "kept = newproxy(true) getmetatable(kept).__gc = function() "
                                  "local f = io.open('" + progress + "', 'w') local t = {} "
                                  "for i = 1, 64 do t[i] = string.rep('x', 1048576) .. i f:write('x') f:flush() end end ";
    struct Case {
        const char* what;
        StateLimits limits;
        std::string then;
        std::size_t mostMiB;
    };
    const Case cases[] = {
        {"within the cap", {0, 16 << 20}, "", 16},
        {"after a run stopped for its CPU time", {0.1, 0}, "while true do end", 0},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(progress);
        TestState state(c.limits);
        runChunk(state, finaliser + c.then);
        state.close();
        std::ifstream in(progress);
        std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_LE(written.size(), c.mostMiB) << c.what;
    }
}

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(StateLimits, MemoryOfAClosedStateGoesBackToTheSystem) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
    long before = residentKiB();
    long full = 0, after = 0;
    // As in the page worker: a thread that goes on after the state closed,
    // whose freed memory glibc would keep in the thread's arena.
    std::thread([&] {
        LuaStateHandle state = newState({0, 256 << 20});
        openStandardLibraries(state);
        auto outcome =
            runChunk(state, "local t = {} while true do t[#t + 1] = string.rep('x', 1048576) .. #t end");
        EXPECT_EQ(outcome.status, memoryError);
        full = residentKiB();
        closeState(state);
        after = residentKiB();
    }).join();
    EXPECT_GT(full - before, 200 * 1024) << "the state filled its cap";
    EXPECT_LT(after - before, 32 * 1024) << "resident before " << before << " KiB, full " << full << " KiB, after "
                                         << after << " KiB";
}

}  // namespace
}  // namespace wendgate::lua
