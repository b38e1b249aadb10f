/*
 * Builds table entries whose installer runs later, once for each Lua state, and registers a
 * checked function holding its own copies of the script function and the bound context.
 */
#include "scripting/HostFunctionEntry.h"

#include "scripting/CheckedFunction.h"

namespace wendgate {

HostFunctionEntry raw(std::string name, RawScriptFunction function) {
    auto install = [function = std::move(function)](lua::LuaStateHandle state, const BoundContext& context,
                                                    const std::string& globalName) {
        registerCheckedFunction(state, globalName, [function, context](lua::LuaStateHandle calling) {
            // The context is rebuilt on every call, inside the checked function, so an ended
            // session reaches the script as a Lua error.
            return function(context.get(), calling);
        });
    };
    return HostFunctionEntry{std::move(name), std::move(install)};
}

HostFunctionEntry timedRaw(std::string name, RawScriptFunction function) {
    auto install = [function = std::move(function)](lua::LuaStateHandle state, const BoundContext& context,
                                                    const std::string& globalName) {
        registerCheckedFunction(state, globalName, [function, context, globalName](lua::LuaStateHandle calling) {
            KoL::RefType ref = context.get();
            // An ended session throws before this point and so adds no timing line.
            return luaTimedLog(ref, globalName, [&] { return function(ref, calling); });
        });
    };
    return HostFunctionEntry{std::move(name), std::move(install)};
}

}  // namespace wendgate
