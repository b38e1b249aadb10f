#pragma once
// Bounds on what the Lua code of one state may use, and what a run that
// met one left behind. A run is one outermost protected call: a script's
// top-level code, or one call of its function, with the Lua code that its
// host functions call in turn.

#include <cstddef>
#include <string>

#include "lua/LuaTypes.h"

namespace wendgate::lua {

struct StateLimits {
    // CPU time one run may spend on its thread; time blocked in a host
    // function does not count. 0: no limit.
    double cpuSeconds = 0;
    // Memory the state may hold; past it Lua's allocations fail ("not enough
    // memory"). Host functions may go past it; the next allocation of Lua
    // code then fails. 0: no limit.
    std::size_t memoryBytes = 0;
};

// Which limit the state's latest run met: its CPU limit (the run was
// stopped; its protected call returned a memory error), or its memory cap
// (an allocation was refused, though the script may have caught that).
enum class RunLimit { None, CpuTime, Memory };
RunLimit latestRunLimit(LuaStateHandle state);

// Where the latest run was when its CPU limit stopped it, in the form of
// Lua's debug.traceback with an empty message.
std::string cpuStopTraceback(LuaStateHandle state);

// The limits the state was made with (none for a state made otherwise).
StateLimits limitsOf(LuaStateHandle state);

// Bytes the state holds now.
std::size_t memoryInUse(LuaStateHandle state);

}  // namespace wendgate::lua
