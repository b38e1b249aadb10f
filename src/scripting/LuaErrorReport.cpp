#include "scripting/LuaErrorReport.h"

#include "base/Console.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"
#include "scripting/ScriptCall.h"

namespace wendgate {

ScriptFailure reportLuaError(lua::LuaStateHandle state, const std::string& label, const std::string& tracebackLabel) {
    KoL::printLine(label + "!");
    KoL::printLine(label + ", top = " + std::to_string(lua::getTop(state)));
    std::string error = lua::toStringAt(state, -1);
    KoL::printLine(label + ": " + error);
    lua::rawGetGlobal(state, tracebackGlobal);
    std::string traceback = lua::toStringAt(state, -1);
    KoL::printLine(tracebackLabel + traceback);
    return ScriptFailure{std::move(error), std::move(traceback)};
}

}  // namespace wendgate
