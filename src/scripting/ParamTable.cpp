#include "scripting/ParamTable.h"

#include "base/Exceptions.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"

namespace wendgate {
namespace {

using namespace lua;

// The element on the top of the stack; every field is checked before the
// pair is formed.
std::pair<std::string, std::string> readElement(LuaStateHandle state) {
    int element = getTop(state);
    std::optional<std::string> name, value;
    pushNil(state);
    while (tableNext(state, element)) {
        LuaValueType keyType = valueTypeAt(state, -2), valueType = valueTypeAt(state, -1);
        if (keyType != LuaValueType::TSTRING || valueType != LuaValueType::TSTRING)
            throw KoL::UserError("Table keys/values are not strings: (" + std::string(toString(keyType)) + "," +
                                 std::string(toString(valueType)) + ")");
        std::string field = toStringAt(state, -2);
        if (field == "key")
            name = toByteStringAt(state, -1);
        else if (field == "value")
            value = toByteStringAt(state, -1);
        popValues(state, 1);
    }
    if (!name || !value) throw KoL::UserError("key or value missing from param table");
    return {std::move(*name), std::move(*value)};
}

}  // namespace

KoL::FormParameters readParamTable(LuaStateHandle state, int tableIndex) {
    // An element, a key and a value above the table; host code must make
    // room for what it pushes.
    if (!checkStack(state, 4)) throw KoL::InternalError("No room on the Lua stack for a params table");
    KoL::FormParameters pairs;
    for (int i = 1;; ++i) {
        rawGetIntAt(state, tableIndex, i);
        LuaValueType type = valueTypeAt(state, -1);
        if (type == LuaValueType::TNIL) return pairs;
        if (type != LuaValueType::TTABLE) throw KoL::UserError("Wrong types for params table");
        pairs.push_back(readElement(state));
        popValues(state, 1);
    }
}

std::optional<KoL::FormParameters> readOptionalParamTable(LuaStateHandle state, int index,
                                                          const std::string& notATableMessage) {
    if (getTop(state) < index || isNilAt(state, index)) return std::nullopt;
    if (!isTableAt(state, index)) throw KoL::UserError(notATableMessage);
    return readParamTable(state, index);
}

}  // namespace wendgate
