#pragma once
// Calling a Lua function by a dotted global name ("a.b.c": the first
// component from the globals, each further one a field of the previous
// value) with typed arguments, reading one typed result.

#include <optional>
#include <string>

#include "base/Exceptions.h"
#include "lua/LuaStack.h"
#include "lua/StackValue.h"

namespace wendgate::lua {

// Pushes the value at the dotted name; throws InternalError with Lua's
// message, pushing nothing, when a component cannot be indexed.
void pushNamedValue(LuaStateHandle state, const std::string& dottedName);

// Throws InternalError with Lua's message when the call fails, and with
// "Incorrect result type (<kind> expected, got <type>)" when the result does
// not read as R. The stack is left as it was.
template <StackValueKind R, StackValueKind... Args>
R callNamedFunction(LuaStateHandle state, const std::string& dottedName, const Args&... arguments) {
    pushNamedValue(state, dottedName);
    (push<Args>(state, arguments), ...);
    if (callFunction(state, static_cast<int>(sizeof...(Args)), 1) != 0) {
        std::string message = toStringAt(state, -1);
        popValues(state, 1);
        throw KoL::InternalError(message);
    }
    std::optional<R> result = peek<R>(state, -1);
    if (!result) {
        std::string message = "Incorrect result type (" + typeName(state, valueType<R>()) + " expected, got " +
                              typeName(state, valueTypeAt(state, -1)) + ")";
        popValues(state, 1);
        throw KoL::InternalError(message);
    }
    popValues(state, 1);
    return std::move(*result);
}

}  // namespace wendgate::lua
