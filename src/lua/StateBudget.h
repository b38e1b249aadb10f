#pragma once
// What a state made by newState keeps about its limits, for the binding's
// own use: its allocator (with the memory cap), its count hook (with the
// CPU limit) and the marks that tell Lua code from host code.
//
// A run is an outermost protected call; the CPU limit counts the calling
// thread's CPU time from its start, so time spent blocked in a host
// function (waiting for a page) is not counted. The memory cap holds only
// while Lua code runs: a host function, or the binding outside a protected
// call, never meets an allocation failure, which would unwind host code.
//
// Once a run is past its CPU limit every further Lua instruction of the
// run fails, and the failure is a memory error: Lua runs no error handler
// for one (a script's xpcall handler would run with the hook switched off),
// and a script's pcall that catches it fails again at its next instruction.

#include <cstddef>
#include <cstdint>
#include <string>

#include "lua/StateLimits.h"

namespace wendgate::lua {

struct StateBudget {
    StateLimits limits;
    std::int64_t cpuLimitNs = 0;  // 0: none
    lua_State* mainThread = nullptr;

    std::size_t bytesInUse = 0;
    std::size_t peakBytes = 0;

    int runDepth = 0;         // protected calls under way
    bool luaRunning = false;  // Lua code runs (not host code)

    // The run under way, or the latest one.
    std::int64_t runCpuStart = 0;    // thread CPU clock at its start, ns
    std::int64_t cpuAtCheck = 0;     // its CPU time at the latest reading
    std::int64_t wallAtCheck = 0;    // monotonic clock at that reading
    bool cpuExpired = false;
    bool memoryRefused = false;
    std::string stopTraceback;
};

// The budget of a state made by newState (any thread of it); null for a
// state made otherwise.
StateBudget* budgetOf(lua_State* state);

// A state with the budget as its allocator's data and, under a CPU limit,
// the count hook; null when the library cannot make one (the budget is then
// still the caller's).
lua_State* newBudgetedState(StateBudget* budget);

// Marks a protected call: the outermost one starts a run, and Lua code runs
// inside. Safe to keep across lua_pcall, which never unwinds its caller.
class ProtectedSection {
public:
    explicit ProtectedSection(lua_State* state);
    ~ProtectedSection();
    ProtectedSection(const ProtectedSection&) = delete;
    ProtectedSection& operator=(const ProtectedSection&) = delete;

private:
    StateBudget* budget_;
    bool wasLuaRunning_ = false;
};

// Marks host code called from Lua (a host function, a finalizer); it must
// end before the caller raises the call's error. A run that host code took
// past its CPU limit stops at the next instruction of the calling thread.
class HostSection {
public:
    explicit HostSection(lua_State* state);
    ~HostSection();
    HostSection(const HostSection&) = delete;
    HostSection& operator=(const HostSection&) = delete;

private:
    lua_State* state_;
    StateBudget* budget_;
    bool wasLuaRunning_ = false;
};

}  // namespace wendgate::lua
