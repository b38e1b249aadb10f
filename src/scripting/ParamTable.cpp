#include "scripting/ParamTable.h"

#include <cctype>

#include "base/Exceptions.h"
#include "base/Notation.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"

namespace wendgate {
namespace {

using namespace lua;

constexpr const char* elementForm = "write each parameter as {key = \"name\", value = \"text\"}";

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
                                 std::string(toString(valueType)) + "); " + elementForm +
                                 ", numbers as strings too");
        std::string field = toStringAt(state, -2);
        if (field == "key")
            name = toByteStringAt(state, -1);
        else if (field == "value")
            value = toByteStringAt(state, -1);
        popValues(state, 1);
    }
    if (!name || !value) throw KoL::UserError(std::string("key or value missing from param table; ") + elementForm);
    return {std::move(*name), std::move(*value)};
}

// Whether the key on the top but one of the stack is one of the indices
// 1 to count that the list was read from.
bool isReadIndex(LuaStateHandle state, int count) {
    if (valueTypeAt(state, -2) != LuaValueType::TNUMBER) return false;
    lua_Number index = toNumberAt(state, -2);
    return index >= 1 && index <= count && index == static_cast<lua_Number>(static_cast<int>(index));
}

bool isLuaName(const std::string& text) {
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front()))) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// A table whose entries do not all stand in the list (a map such as
// {snarfblat = "15"}, or entries after a gap) would lose them unseen: it is
// refused with the form to write instead.
void refuseEntriesOutsideTheList(LuaStateHandle state, int tableIndex, int count) {
    pushNil(state);
    while (tableNext(state, tableIndex)) {
        if (isReadIndex(state, count)) {
            popValues(state, 1);
            continue;
        }
        std::string message = "Params table is not a list of {key = ..., value = ...} tables: ";
        if (valueTypeAt(state, -2) == LuaValueType::TSTRING && isStringAt(state, -1)) {
            std::string name = toByteStringAt(state, -2), value = toByteStringAt(state, -1);
            std::string field = isLuaName(name) ? name : "[" + quoteText(name) + "]";
            message += "pass " + paramTableText({{name, value}}) + " instead of {" + field + " = " +
                       quoteText(value) + "}";
        } else {
            lua_Number index = valueTypeAt(state, -2) == LuaValueType::TNUMBER ? toNumberAt(state, -2) : 0;
            message += index > count ? "its element " + toByteStringAt(state, -2) +
                                           " comes after a nil, where the list ends"
                                     : "it holds a " + typeName(state, valueTypeAt(state, -2)) +
                                           " key; " + elementForm + " in a list";
        }
        popValues(state, 2);
        throw KoL::UserError(message);
    }
}

}  // namespace

std::string paramTableText(const KoL::FormParameters& parameters) {
    std::string table = "{";
    for (const auto& [key, value] : parameters)
        table += std::string(table.size() > 1 ? ", " : "") + "{key = " + quoteText(key) + ", value = " +
                 quoteText(value) + "}";
    return table + "}";
}

KoL::FormParameters readParamTable(LuaStateHandle state, int tableIndex) {
    // An element, a key and a value above the table; host code must make
    // room for what it pushes.
    if (!checkStack(state, 4)) throw KoL::InternalError("No room on the Lua stack for a params table");
    KoL::FormParameters pairs;
    for (int i = 1;; ++i) {
        rawGetIntAt(state, tableIndex, i);
        LuaValueType type = valueTypeAt(state, -1);
        if (type == LuaValueType::TNIL) {
            refuseEntriesOutsideTheList(state, tableIndex, i - 1);
            return pairs;
        }
        if (type != LuaValueType::TTABLE)
            throw KoL::UserError("Wrong types for params table: element " + std::to_string(i) + " is a " +
                                 typeName(state, type) + "; " + elementForm + " in a list, as in {{key = \"which\", "
                                 "value = \"2\"}}");
        pairs.push_back(readElement(state));
        popValues(state, 1);
    }
}

std::optional<KoL::FormParameters> readOptionalParamTable(LuaStateHandle state, int index,
                                                          const std::string& notATableMessage) {
    if (getTop(state) < index || isNilAt(state, index)) return std::nullopt;
    if (!isTableAt(state, index))
        throw KoL::UserError(notATableMessage + "; pass a list of {key = \"name\", value = \"text\"} tables, or nil");
    return readParamTable(state, index);
}

}  // namespace wendgate
