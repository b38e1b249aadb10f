#pragma once
// Host functions published to scripts as callable values, and compiling
// source text.
//
// A host-function value is a full userdata whose one-word block holds a
// reference to a raw host function, with the state's shared metatable
// ("__call" = callWrapper, "__gc" = importedFunctionGc). The metatable is
// kept in the registry under a key only the binding knows, so a script
// cannot replace it. The error protocol: host code never raises a Lua
// error. A raw host function gets the call's arguments at 1 ... n (the
// called value is not on the stack), leaves its results on the top and
// returns their number, or pushes one error text and returns a negative
// number; callWrapper then raises that text after the host code has
// returned. Each reference is released exactly once: when Lua collects the
// value, or when the state is closed.

#include <exception>
#include <functional>
#include <string>

#include "lua/LuaTypes.h"

namespace wendgate::lua {

using RawHostFunction = std::function<int(LuaStateHandle)>;

// Pushes one new host-function value (creating the metatable in this state
// when it is missing).
void pushRawHostFunction(LuaStateHandle state, RawHostFunction function);

// luaL_newmetatable: 1 when it made a new table and stored it in the
// registry under the name, 0 when the registry already held a value there;
// either way that value is left pushed.
int newMetatable(LuaStateHandle state, const std::string& name);

// Compiles the text (up to its first NUL byte) as a chunk named by the text
// itself: status 0 with the function pushed, otherwise the status (3 syntax
// error, 4 out of memory) with the message pushed.
int loadString(LuaStateHandle state, const std::string& source);

// The native entry points stored in the metatable. importedFunctionCall runs
// the host function of the value at index 1, or pushes an error text and
// returns -1 when that is no live host-function value; callWrapper raises
// the error of a negative count; importedFunctionGc releases the reference
// of the value at index -1 and ignores anything else.
int importedFunctionCall(lua_State* state);
int importedFunctionGc(lua_State* state);
int callWrapper(lua_State* state);

// For the typed host functions (LuaImport.h).
// "<expected> expected, got <actual>" for the slot at the index.
std::string typeMismatchMessage(LuaStateHandle state, int index, LuaValueType expected);
// Leaves "bad argument #<index> to '<function name>' (<message>)" on the top
// ("?" for an empty name) and returns -1: the caller's error to raise.
int raiseArgumentError(LuaStateHandle state, int index, const std::string& functionName,
                       const std::string& message);
// Pushes the failure's display text (never throws).
void pushFailureText(LuaStateHandle state, const std::exception_ptr& failure) noexcept;

}  // namespace wendgate::lua
