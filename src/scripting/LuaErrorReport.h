#pragma once
// The console report of an error that a protected call on a prepared state
// left on the top of the stack.

#include <string>

#include "lua/LuaTypes.h"
#include "scripting/ScriptFailure.h"

namespace wendgate {

// Prints "<label>!", "<label>, top = <height>", "<label>: <error value>" and
// "<tracebackLabel><traceback>", the traceback being the one the handler
// recorded, and returns the error value's text (errorValueText) with that
// traceback. Pushes the traceback on top of the error value. A run its CPU
// limit stopped reports that limit, with the place it stopped at as the
// traceback; a run whose memory cap refused an allocation names the cap's
// setting, without a traceback.
ScriptFailure reportLuaError(lua::LuaStateHandle state, const std::string& label, const std::string& tracebackLabel);

}  // namespace wendgate
