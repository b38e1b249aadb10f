/*
 * Hands game reference data to Lua scripts. The item functions share one set of lookups held in
 * the session's cell and return a single record or nothing. The list functions read their file
 * into C++ values first and then build a Lua table from them, using the stack as the work area: a
 * key and a value are pushed, and setTable consumes both, so only the finished table remains above
 * what the caller had.
 */
#include "scripting/ReferenceData.h"

#include <optional>
#include <string>

#include "base/Exceptions.h"
#include "gamedata/ChoiceSpoilers.h"
#include "gamedata/FaxbotMonsterList.h"
#include "gamedata/ItemLookups.h"
#include "gamedata/PulverizeGroups.h"
#include "gamedata/Semirares.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"
#include "lua/StackValue.h"
#include "scripting/ScriptValues.h"

namespace wendgate {
namespace {

// The record as the script's one result, or no result.
int pushItem(lua::LuaStateHandle state, const std::optional<Record>& item) {
    if (!item) return 0;
    pushStringTable(state, *item);
    return 1;
}

}  // namespace

std::shared_ptr<const KoL::ItemDataLookups> getItemLookups(const KoL::RefType& ref) {
    const KoL::ItemDataCache& cell = KoL::sessionDataOf(ref).itemDataCache;
    // A session without a cell is a set-up error, unlike a cell that is merely empty, for which
    // read() returns null.
    if (!cell) throw KoL::InternalError("The session has no item data cell");
    if (auto stored = cell->read()) return stored;
    // Read without holding the cell: two first calls may both read the file,
    // and the later store remains; both come from the same file.
    auto lookups = KoL::ItemDataLookups::read();
    // Incomplete lookups still answer this call; they are just not stored.
    if (lookups->complete()) cell->write(lookups);
    return lookups;
}

int get_item_data_by_id(const KoL::RefType& ref, lua::LuaStateHandle state) {
    // Any string counts as an argument: one that is no number converts to 0.
    if (!lua::isStringAt(state, 1)) return 0;
    lua::lua_Integer id = lua::toIntegerAt(state, 1);
    // The temporary shared pointer lives until the end of this statement, so the lookups stay
    // alive while the record is being pushed, even if the cell is overwritten meanwhile.
    return pushItem(state, getItemLookups(ref)->byId(id));
}

int get_item_data_by_name(const KoL::RefType& ref, lua::LuaStateHandle state) {
    std::optional<std::string> name = lua::peek<std::string>(state, 1);
    if (!name) return 0;
    return pushItem(state, getItemLookups(ref)->byName(*name));
}

// The lists are read whole before anything is pushed, so a failure leaves
// no partial table behind.

int get_faxbot_monsterlist(const KoL::RefType&, lua::LuaStateHandle state) {
    std::vector<Record> monsters = readFaxbotMonsterList();
    lua::newTable(state);
    // The table's absolute index is kept because each push below would shift a relative one.
    int table = lua::getTop(state);
    lua::lua_Integer number = 0;
    for (const Record& monster : monsters) {
        // The counter is raised before use, so the first monster gets key 1, as Lua lists expect.
        lua::pushInteger(state, ++number);
        pushStringTable(state, monster);
        lua::setTable(state, table);
    }
    return 1;
}

int get_pulverize_groups(const KoL::RefType&, lua::LuaStateHandle state) {
    std::vector<PulverizeGroup> groups = readPulverizeGroups();
    lua::newTable(state);
    int table = lua::getTop(state);
    lua::lua_Integer number = 0;
    for (const auto& [label, ids] : groups) {
        lua::pushInteger(state, ++number);
        lua::newTable(state);
        int group = lua::getTop(state);
        lua::pushString(state, "label");
        lua::pushString(state, label);
        lua::setTable(state, group);
        lua::pushString(state, "items");
        lua::newTable(state);
        int items = lua::getTop(state);
        for (std::int64_t id : ids) {
            // The ids are keys rather than list values, so a script can test items[id] directly,
            // and a repeated id leaves one entry.
            lua::pushInteger(state, static_cast<lua::lua_Integer>(id));
            lua::pushBoolean(state, true);
            lua::setTable(state, items);
        }
        // The two stores unwind the nesting. The first consumes "items" and its table, leaving the
        // number and the group on top; the second consumes those and files the group in the outer
        // table.
        lua::setTable(state, group);
        lua::setTable(state, table);
    }
    return 1;
}

int get_fallback_choicespoilers(const KoL::RefType&, lua::LuaStateHandle state) {
    std::vector<ChoiceSpoilers> entries = readChoiceSpoilers();
    lua::newTable(state);
    int table = lua::getTop(state);
    for (const auto& [number, spoilers] : entries) {
        // The key is the choice number itself, so the table can have gaps and its length says
        // nothing reliable about the number of entries.
        lua::pushInteger(state, static_cast<lua::lua_Integer>(number));
        pushStringArray(state, spoilers);
        lua::setTable(state, table);
    }
    return 1;
}

int get_semirare_encounters(const KoL::RefType&, lua::LuaStateHandle state) {
    pushStringArray(state, readSemirareEncounters());
    return 1;
}

}  // namespace wendgate
