#pragma once
// The host functions every new Lua state gets: the common ones in their
// fixed order, then those of the state's run level. Run levels are
// "automate", "intercept", "printer", "process" and "whenever", compared
// exactly.

#include <string>
#include <vector>

#include "base/UtilTypes.h"
#include "lua/LuaTypes.h"

namespace wendgate {

// Registers the functions, bound to the context of the run that builds the
// state. A level other than the five fails with InternalError "Invalid Lua
// run level: <level>" after the common functions are registered.
void registerHostFunctions(const KoL::RefType& ref, const std::string& level, lua::LuaStateHandle state);

// The globals registerHostFunctions sets at the level, in registration
// order; fails like it for an unknown level.
std::vector<std::string> hostFunctionNames(const std::string& level);

}  // namespace wendgate
