#pragma once
// The life of a Lua state: creation, the standard libraries, closing.

#include "lua/LuaTypes.h"

namespace wendgate::lua {

// A new state with the auxiliary library's allocator and panic function, no
// library opened, an empty stack. Throws InternalError when the library
// cannot allocate one.
LuaStateHandle newState();

// Opens the standard libraries in the stock order, then takes away what the
// plain library build lacks: io.popen raises "'popen' not supported", and
// package.loadlib and the C-module searchers refuse with "dynamic libraries
// not enabled; check your Lua installation", so scripts cannot load native
// code. The stack is left as it was.
void openStandardLibraries(LuaStateHandle state);

// Runs the pending finalizers (host-function values release their references
// here) and frees the state; the handle must not be used afterwards.
void closeState(LuaStateHandle state);

}  // namespace wendgate::lua
