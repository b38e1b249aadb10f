#include "lua/StateBudget.h"

#include <lua.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace wendgate::lua {
namespace {

// How many instructions pass between two looks at the clock: often enough
// to stop close to the limit, seldom enough to cost nothing measurable.
constexpr int hookInstructions = 10000;
// Levels of a stopped run's traceback before it is cut short.
constexpr int tracebackLevels = 22;

std::int64_t clockNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void* budgetedAlloc(void* data, void* block, std::size_t oldSize, std::size_t newSize) noexcept {
    auto* budget = static_cast<StateBudget*>(data);
    if (newSize == 0) {
        std::free(block);
        budget->bytesInUse -= oldSize;
        return nullptr;
    }
    // Lua never expects a block to fail to shrink.
    if (newSize > oldSize && budget->luaRunning) {
        if (budget->cpuExpired) return nullptr;
        std::size_t cap = budget->limits.memoryBytes;
        if (cap != 0 && budget->bytesInUse - oldSize + newSize > cap) {
            budget->memoryRefused = true;
            return nullptr;
        }
    }
    void* grown = std::realloc(block, newSize);
    if (!grown) return nullptr;
    budget->bytesInUse = budget->bytesInUse - oldSize + newSize;
    if (budget->bytesInUse > budget->peakBytes) budget->peakBytes = budget->bytesInUse;
    return grown;
}

// As the auxiliary library's own: the error text on standard error, after
// which the library ends the process.
int panic(lua_State* state) {
    const char* message = lua_tostring(state, -1);
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message ? message : "?");
    return 0;
}

// The traceback of the thread's running functions, as debug.traceback("")
// writes it.
std::string tracebackOf(lua_State* state) noexcept {
    try {
        std::string text = "\nstack traceback:";
        lua_Debug frame;
        for (int level = 0; lua_getstack(state, level, &frame); ++level) {
            if (level == tracebackLevels) {
                text += "\n\t...";
                break;
            }
            lua_getinfo(state, "Snl", &frame);
            text += "\n\t";
            text += frame.short_src;
            text += ":";
            if (frame.currentline > 0) text += std::to_string(frame.currentline) + ":";
            if (*frame.namewhat != '\0') {
                text += std::string(" in function '") + frame.name + "'";
            } else if (*frame.what == 'm') {
                text += " in main chunk";
            } else if (*frame.what == 'C' || *frame.what == 't') {
                text += " ?";
            } else {
                text += std::string(" in function <") + frame.short_src + ":" + std::to_string(frame.linedefined) + ">";
            }
        }
        return text;
    } catch (...) {
        return "";
    }
}

void cpuHook(lua_State* state, lua_Debug* event);

void setHookCount(lua_State* state, int count) { lua_sethook(state, cpuHook, LUA_MASKCOUNT, count); }

// Whether the run spent more than its limit. A thread's CPU time grows no
// faster than the wall clock, so the costly CPU clock is read only when the
// run could have passed the limit since the last reading.
bool spentTooLong(StateBudget& budget) {
    std::int64_t wall = clockNs(CLOCK_MONOTONIC);
    if (budget.cpuAtCheck + (wall - budget.wallAtCheck) <= budget.cpuLimitNs) return false;
    budget.cpuAtCheck = clockNs(CLOCK_THREAD_CPUTIME_ID) - budget.runCpuStart;
    budget.wallAtCheck = wall;
    return budget.cpuAtCheck > budget.cpuLimitNs;
}

// Whether the run must stop here. Past the limit, this thread and the main
// thread look at every instruction, so a frame that catches the failure
// fails again at once. Lua code that host code runs without a protected
// call (a metamethod) is never stopped: the failure would unwind the host
// code; the run stops once it is back in Lua.
bool mustStop(lua_State* state) noexcept {
    StateBudget* budget = budgetOf(state);
    if (!budget || budget->cpuLimitNs == 0 || budget->runDepth == 0 || !budget->luaRunning) return false;
    if (!budget->cpuExpired) {
        if (!spentTooLong(*budget)) {
            if (lua_gethookcount(state) != hookInstructions) setHookCount(state, hookInstructions);
            return false;
        }
        budget->cpuExpired = true;
        budget->stopTraceback = tracebackOf(state);
    }
    setHookCount(state, 1);
    if (budget->mainThread != state) setHookCount(budget->mainThread, 1);
    return true;
}

// Nothing of the host is live in this frame when it raises. The allocation
// fails (the run is past its limit), which raises a memory error.
void cpuHook(lua_State* state, lua_Debug*) {
    if (!mustStop(state)) return;
    lua_newuserdata(state, 1);
    lua_pushliteral(state, "not enough memory");
    lua_error(state);
}

void startRun(StateBudget& budget) {
    budget.cpuExpired = false;
    budget.memoryRefused = false;
    budget.stopTraceback.clear();
    if (budget.cpuLimitNs == 0) return;
    budget.runCpuStart = clockNs(CLOCK_THREAD_CPUTIME_ID);
    budget.cpuAtCheck = 0;
    budget.wallAtCheck = clockNs(CLOCK_MONOTONIC);
    // A stopped run left its threads looking at every instruction.
    setHookCount(budget.mainThread, hookInstructions);
}

}  // namespace

StateBudget* budgetOf(lua_State* state) {
    void* data = nullptr;
    if (lua_getallocf(state, &data) != budgetedAlloc) return nullptr;
    return static_cast<StateBudget*>(data);
}

lua_State* newBudgetedState(StateBudget* budget) {
    lua_State* state = lua_newstate(budgetedAlloc, budget);
    if (!state) return nullptr;
    budget->mainThread = state;
    lua_atpanic(state, panic);
    double seconds = budget->limits.cpuSeconds;
    // Beyond a century the limit is as good as none, and the nanoseconds
    // still fit.
    if (seconds > 0) budget->cpuLimitNs = static_cast<std::int64_t>(std::min(seconds, 3.2e9) * 1e9);
    // Threads made later copy the hook of the thread that makes them.
    if (budget->cpuLimitNs != 0) setHookCount(state, hookInstructions);
    return state;
}

ProtectedSection::ProtectedSection(lua_State* state) : budget_(budgetOf(state)) {
    if (!budget_) return;
    if (budget_->runDepth++ == 0) startRun(*budget_);
    wasLuaRunning_ = std::exchange(budget_->luaRunning, true);
}

ProtectedSection::~ProtectedSection() {
    if (!budget_) return;
    budget_->luaRunning = wasLuaRunning_;
    --budget_->runDepth;
}

HostSection::HostSection(lua_State* state) : state_(state), budget_(budgetOf(state)) {
    if (budget_) wasLuaRunning_ = std::exchange(budget_->luaRunning, false);
}

HostSection::~HostSection() {
    if (!budget_) return;
    budget_->luaRunning = wasLuaRunning_;
    // The hook counts instructions, and a loop of host calls runs few.
    if (wasLuaRunning_ && budget_->cpuLimitNs != 0 && budget_->runDepth > 0 && !budget_->cpuExpired &&
        spentTooLong(*budget_))
        setHookCount(state_, 1);
}

}  // namespace wendgate::lua
