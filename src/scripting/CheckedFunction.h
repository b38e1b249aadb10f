#pragma once
// Raw host functions as callable Lua values whose failures become Lua
// errors in the calling script.

#include <string>

#include "lua/HostFunctions.h"

namespace wendgate {

// Pushes one callable value running the function with the calling Lua
// state. An exception leaving the function prints "lua error in <name>:
// <text>" on standard output and raises a Lua error with the same text,
// which the script can catch with pcall; so does an error the function
// pushed itself (returning a negative count).
void pushCheckedFunction(lua::LuaStateHandle state, lua::RawHostFunction function, std::string name);

// Pushes the checked function and pops it into the global of that name.
void registerCheckedFunction(lua::LuaStateHandle state, const std::string& name, lua::RawHostFunction function);

}  // namespace wendgate
