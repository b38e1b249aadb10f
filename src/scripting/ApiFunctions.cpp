/*
 * Hands game API data to Lua: each value is left on the calling state's stack and the return value
 * counts the results.
 */
#include "scripting/ApiFunctions.h"

#include "kol/Api.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"
#include "scripting/ScriptValues.h"

namespace wendgate {

int get_api_itemid_info(const KoL::RefType& ref, lua::LuaStateHandle state) {
    if (!lua::isStringAt(state, 1)) return 0;
    pushJSValue(state, KoL::getItemInfoObj(lua::toIntegerAt(state, 1), ref));
    return 1;
}

int get_status_info(const KoL::RefType& ref, lua::LuaStateHandle state) {
    pushJSValue(state, KoL::getCharStatusObj(ref));
    return 1;
}

int get_inventory_counts(const KoL::RefType& ref, lua::LuaStateHandle state) {
    auto counts = KoL::getInventoryCounts(ref);
    lua::newTable(state);
    for (const auto& [id, count] : counts) {
        lua::pushInteger(state, id);
        lua::pushInteger(state, count);
        // The key is at -2 and the value at -1, hence the table at -3; setting pops both, leaving
        // the table on top.
        lua::setTable(state, -3);
    }
    return 1;
}

}  // namespace wendgate
