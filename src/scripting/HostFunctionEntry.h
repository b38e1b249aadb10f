#pragma once
// One entry of the host-function tables: a Lua global name and how its
// function is installed into a new Lua state, bound to the request context
// of the run that builds the state.
//
// The kinds of entry:
//   raw(name, f)           f(ref, state) reads its arguments from the
//                          calling state's stack, leaves its results there
//                          and returns their number; an exception becomes
//                          a Lua error (see CheckedFunction.h).
//   typed<Sig>(name, f)    f takes texts and returns a text or nothing
//                          (Sig is e.g. std::string(std::string)); the
//                          binding converts arguments and result. f may
//                          take the request context as its first parameter.
//                          Its failures, argument errors included, are
//                          reported as those of a raw function.
//   timedRaw, timedTyped   the same, each completed call adding a line
//                          "[    t.tms] <name>" to "lua-log.txt".

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/TextLog.h"
#include "base/UtilTypes.h"
#include "lua/LuaImport.h"
#include "scripting/BoundContext.h"
#include "scripting/CheckedFunction.h"

namespace wendgate {

using RawScriptFunction = std::function<int(const KoL::RefType&, lua::LuaStateHandle)>;

struct HostFunctionEntry {
    std::string name;
    // Sets the global `name` in the state to the function bound to the context.
    std::function<void(lua::LuaStateHandle state, const BoundContext& context, const std::string& name)> install;
};

HostFunctionEntry raw(std::string name, RawScriptFunction function);
HostFunctionEntry timedRaw(std::string name, RawScriptFunction function);

namespace detail {

template <class Signature>
struct TypedEntry;

template <class R, class... Args>
struct TypedEntry<R(Args...)> {
    template <class F>
    static HostFunctionEntry make(std::string name, F function, bool timed) {
        auto install = [function = std::move(function), timed](lua::LuaStateHandle state, const BoundContext& context,
                                                              const std::string& globalName) {
            registerCheckedFunction(
                state, globalName,
                lua::typedHostFunction<R(Args...)>(globalName, [function, timed, context, globalName](Args... args) -> R {
                    constexpr bool takesContext = std::is_invocable_v<const F&, const KoL::RefType&, Args...>;
                    if constexpr (!takesContext) {
                        if (!timed) return function(std::move(args)...);
                    }
                    KoL::RefType ref = context.get();
                    auto call = [&]() -> R {
                        if constexpr (takesContext) return function(ref, std::move(args)...);
                        else return function(std::move(args)...);
                    };
                    if (timed) return luaTimedLog(ref, globalName, call);
                    return call();
                }));
        };
        return HostFunctionEntry{std::move(name), std::move(install)};
    }
};

}  // namespace detail

template <class Signature, class F>
HostFunctionEntry typed(std::string name, F function) {
    return detail::TypedEntry<Signature>::make(std::move(name), std::move(function), false);
}

template <class Signature, class F>
HostFunctionEntry timedTyped(std::string name, F function) {
    return detail::TypedEntry<Signature>::make(std::move(name), std::move(function), true);
}

}  // namespace wendgate
