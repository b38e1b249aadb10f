#pragma once
// One call of a loaded script: the function the script file returned is
// called with a table of the run's parameters and the page text, under the
// state's traceback handler.

#include <string>

#include "base/UtilTypes.h"
#include "lua/LuaTypes.h"
#include "scripting/ScriptFailure.h"

namespace wendgate {

// The script's function, set when the state is prepared.
inline constexpr const char* storedFunctionGlobal = "wendgate_stored_wrapped_function";
// The traceback of the latest error, set by the traceback handler.
inline constexpr const char* tracebackGlobal = "wendgate_debug_traceback";

// The state is one prepared by setupLuaInstance: the traceback handler in
// slot 1 and the script's function in the global
// wendgate_stored_wrapped_function. The table holds one string field per
// parameter (a later pair of a name replaces an earlier one) and then
// "text", the page text's exact bytes. A script error prints its
// "lua-call error" lines and is the failure ("error running code (<file>):"
// and a line feed before the error text, with the traceback). The stack is
// left at the handler alone either way. Exceptions of the binding pass to
// the caller.
ScriptOutcome<ScriptResults> run_lua_code(const KoL::RefType& ref, const std::string& scriptFile,
                                          const KoL::NameValuePairs& parameters, const std::string& pageText,
                                          lua::LuaStateHandle state);

}  // namespace wendgate
