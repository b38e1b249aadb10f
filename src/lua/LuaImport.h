#pragma once
// Typed host functions: functions whose parameters and result are
// StackValue kinds. Published with registerHostFunction, they read argument
// n with the n-th parameter's peek, stop at the first argument that does not
// read as its kind with the argument error "bad argument #n to '<name>'
// (<kind> expected, got <type>)", and otherwise push exactly one result (an
// action returning void or Unit gives nil). Extra arguments are ignored. Any
// exception becomes the Lua error whose value is the exception's display
// text; it never reaches the library or the script's caller.
//
//   registerHostFunction<std::string(std::string, std::string)>(
//       state, "get_state", [](std::string kind, std::string name) { ... });

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "lua/HostFunctions.h"
#include "lua/LuaStack.h"
#include "lua/StackValue.h"

namespace wendgate::lua {

template <class Signature>
struct LuaImport;

// An action with a result: the end of every chain.
template <class R>
struct LuaImport<R()> {
    static int importArgs(int, const std::function<R()>& action, LuaStateHandle state, const std::string&) {
        if constexpr (std::is_void_v<R>) {
            action();
            pushNil(state);
        } else {
            push<std::remove_cvref_t<R>>(state, action());
        }
        return 1;
    }
    static int importArgError(int index, const std::string& message, LuaStateHandle state, const std::string& name) {
        return raiseArgumentError(state, index, name, message);
    }
};

// A function of one more argument: reads it, then goes on with the rest.
template <class R, class A, class... Rest>
struct LuaImport<R(A, Rest...)> {
    using Kind = std::remove_cvref_t<A>;

    static int importArgs(int index, const std::function<R(A, Rest...)>& function, LuaStateHandle state,
                          const std::string& name) {
        std::optional<Kind> argument = peek<Kind>(state, index);
        if (!argument)
            return importArgError(index, typeMismatchMessage(state, index, valueType<Kind>()), state, name);
        std::function<R(Rest...)> applied = [&](Rest... rest) -> R {
            return function(std::move(*argument), std::forward<Rest>(rest)...);
        };
        return LuaImport<R(Rest...)>::importArgs(index + 1, applied, state, name);
    }
    static int importArgError(int index, const std::string& message, LuaStateHandle state, const std::string& name) {
        return LuaImport<R(Rest...)>::importArgError(index, message, state, name);
    }
};

// The raw host function that runs a typed one; its argument errors name it.
template <class Signature>
int importedFunctionEntry(const std::function<Signature>& function, LuaStateHandle state,
                          const std::string& name) noexcept {
    try {
        return LuaImport<Signature>::importArgs(1, function, state, name);
    } catch (...) {
        pushFailureText(state, std::current_exception());
        return -1;
    }
}

// The typed function as a raw host function, for callers that publish it
// themselves (with a wrapper of their own around it).
template <class Signature, class F>
RawHostFunction typedHostFunction(const std::string& name, F&& function) {
    return [typed = std::function<Signature>(std::forward<F>(function)), name](LuaStateHandle callState) {
        return importedFunctionEntry<Signature>(typed, callState, name);
    };
}

// Publishes the function as the global of the given name; the stack is left
// as it was. A second function under the same name replaces the first.
template <class Signature, class F>
void registerHostFunction(LuaStateHandle state, const std::string& name, F&& function) {
    pushRawHostFunction(state, typedHostFunction<Signature>(name, std::forward<F>(function)));
    setGlobal(state, name);
}

}  // namespace wendgate::lua
