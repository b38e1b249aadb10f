/*
 * Answers questions about a state's limits from its StateBudget, with neutral defaults for a state
 * that has none.
 */
#include "lua/StateLimits.h"

#include "lua/StateBudget.h"

namespace wendgate::lua {

RunLimit latestRunLimit(LuaStateHandle state) {
    const StateBudget* budget = budgetOf(state);
    if (!budget) return RunLimit::None;
    // Both marks can be set when a script caught a refused allocation and ran on; the CPU limit is
    // reported first, as it stopped the run.
    if (budget->cpuExpired) return RunLimit::CpuTime;
    if (budget->memoryRefused) return RunLimit::Memory;
    return RunLimit::None;
}

std::string cpuStopTraceback(LuaStateHandle state) {
    const StateBudget* budget = budgetOf(state);
    return budget ? budget->stopTraceback : std::string();
}

StateLimits limitsOf(LuaStateHandle state) {
    const StateBudget* budget = budgetOf(state);
    return budget ? budget->limits : StateLimits{};
}

std::size_t memoryInUse(LuaStateHandle state) {
    const StateBudget* budget = budgetOf(state);
    return budget ? budget->bytesInUse : 0;
}

}  // namespace wendgate::lua
