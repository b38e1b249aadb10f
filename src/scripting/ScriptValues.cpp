/*
 * Builds Lua tables and scalars from C++ values on top of the given state's stack. Tables are
 * filled by pushing a key and a value and letting setTable consume both, so every function ends
 * with just its one result on top; pushJSValue relies on that when it calls itself for nested
 * values.
 */
#include "scripting/ScriptValues.h"

#include "base/Exceptions.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"

namespace wendgate {

using namespace lua;

void pushStringArray(LuaStateHandle state, const std::vector<std::string>& texts) {
    newTable(state);
    lua_Integer position = 0;
    for (const auto& text : texts) {
        pushInteger(state, ++position);
        pushString(state, text);
        // With key and value on top, the table is third from the top, hence -3.
        setTable(state, -3);
    }
}

void pushStringTable(LuaStateHandle state, const KoL::NameValuePairs& pairs) {
    newTable(state);
    for (const auto& [name, value] : pairs) {
        pushString(state, name);
        pushString(state, value);
        setTable(state, -3);
    }
}

void pushJSValue(LuaStateHandle state, const KoL::JsonValue& value) {
    // Each level holds a table and a key while the next one is pushed; the
    // library does not grow the stack for host code by itself.
    if (!checkStack(state, 3)) throw KoL::InternalError("JSON value nested too deeply for a script");
    using Kind = KoL::JsonValue::Kind;
    switch (value.kind()) {
        case Kind::Null: pushNil(state); return;
        case Kind::Boolean: pushBoolean(state, value.asBoolean()); return;
        case Kind::Number: pushNumber(state, value.asDouble()); return;
        case Kind::String: pushString(state, value.asString()); return;
        case Kind::Array: {
            newTable(state);
            lua_Integer position = 0;
            for (const auto& element : value.elements()) {
                // The position advances for null elements too, so later ones keep their index: [7,
                // null, 9] gives keys 1 and 3.
                pushInteger(state, ++position);
                pushJSValue(state, element);
                setTable(state, -3);
            }
            return;
        }
        case Kind::Object:
            newTable(state);
            for (const auto& [name, member] : value.members()) {
                pushString(state, name);
                // The nested call leaves exactly one value above the name, whatever its depth, so
                // -3 still finds this table.
                pushJSValue(state, member);
                setTable(state, -3);
            }
            return;
    }
}

}  // namespace wendgate
