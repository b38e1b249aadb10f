/*
 * Wraps a raw host function so that its failures reach Lua as an error value on top of the stack
 * and a negative count. Registration pushes that wrapper and pops it into a global.
 */
#include "scripting/CheckedFunction.h"

#include <exception>
#include <utility>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"

namespace wendgate {

void pushCheckedFunction(lua::LuaStateHandle state, lua::RawHostFunction function, std::string name) {
    // The closure owns the function and the name, so neither depends on the caller's variables
    // once pushed.
    lua::pushRawHostFunction(
        state, [function = std::move(function), name = std::move(name)](lua::LuaStateHandle calling) -> int {
            int count = 0;
            try {
                // A C++ exception must not unwind through Lua's own frames, so whatever is thrown
                // ends in this wrapper.
                count = function(calling);
            } catch (...) {
                std::string text = KoL::failureText(std::current_exception());
                KoL::printLine("lua error in " + name + ": " + text);
                lua::pushString(calling, text);
                return -1;
            }
            // The function pushed its error itself (a typed function's
            // argument error or caught failure).
            if (count < 0) KoL::printLine("lua error in " + name + ": " + lua::toStringAt(calling, -1));
            return count;
        });
}

void registerCheckedFunction(lua::LuaStateHandle state, const std::string& name, lua::RawHostFunction function) {
    pushCheckedFunction(state, std::move(function), name);
    lua::setGlobal(state, name);
}

}  // namespace wendgate
