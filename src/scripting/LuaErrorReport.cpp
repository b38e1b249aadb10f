#include "scripting/LuaErrorReport.h"

#include "base/Console.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"
#include "lua/StateLimits.h"
#include "scripting/ErrorValueText.h"
#include "scripting/ScriptCall.h"
#include "scripting/ScriptLimitSettings.h"

namespace wendgate {
namespace {

// A run stopped for its CPU time ends in a memory error, for which the
// traceback handler does not run: the error and the traceback become what
// stopped the run and where.
void explainCpuStop(lua::LuaStateHandle state) {
    if (lua::latestRunLimit(state) != lua::RunLimit::CpuTime) return;
    lua::popValues(state, 1);
    lua::pushString(state, cpuLimitStopMessage(lua::limitsOf(state).cpuSeconds));
    lua::pushString(state, lua::cpuStopTraceback(state));
    lua::rawSetGlobal(state, tracebackGlobal);
}

// Lua's memory error names no cause: when the state's cap refused an
// allocation, say which setting sets it. Lua runs no handler for a memory
// error, so the traceback recorded is that of an earlier error, if any.
void explainMemoryRefusal(lua::LuaStateHandle state) {
    if (lua::latestRunLimit(state) != lua::RunLimit::Memory) return;
    if (!lua::isStringAt(state, -1) || lua::toStringAt(state, -1) != "not enough memory") return;
    lua::popValues(state, 1);
    lua::pushString(state, memoryLimitMessage(lua::limitsOf(state).memoryBytes));
    lua::pushString(state, "");
    lua::rawSetGlobal(state, tracebackGlobal);
}

}  // namespace

ScriptFailure reportLuaError(lua::LuaStateHandle state, const std::string& label, const std::string& tracebackLabel) {
    explainCpuStop(state);
    explainMemoryRefusal(state);
    KoL::printLine(label + "!");
    KoL::printLine(label + ", top = " + std::to_string(lua::getTop(state)));
    std::string error = errorValueText(state, -1);
    KoL::printLine(label + ": " + error);
    lua::rawGetGlobal(state, tracebackGlobal);
    std::string traceback = lua::toStringAt(state, -1);
    KoL::printLine(tracebackLabel + traceback);
    return ScriptFailure{std::move(error), std::move(traceback)};
}

}  // namespace wendgate
