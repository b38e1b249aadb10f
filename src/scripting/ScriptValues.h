#pragma once
// The system's values as Lua values for scripts. Each pushes exactly one
// new value; a failing binding operation raises its exception.

#include <string>
#include <vector>

#include "base/Json.h"
#include "base/UtilTypes.h"
#include "lua/LuaTypes.h"

namespace wendgate {

// {1 = first, 2 = second, ...}; an empty list gives an empty table.
void pushStringArray(lua::LuaStateHandle state, const std::vector<std::string>& texts);
// {name = value, ...}; a later pair of a name replaces an earlier one.
void pushStringTable(lua::LuaStateHandle state, const KoL::NameValuePairs& pairs);
// null as nil, booleans, numbers as Lua numbers (doubles), strings, arrays
// as tables keyed 1 to n and objects as tables keyed by member name (a
// repeated name keeps its later value); a null element or member leaves
// its key absent.
void pushJSValue(lua::LuaStateHandle state, const KoL::JsonValue& value);

}  // namespace wendgate
