#pragma once
// The host functions through which scripts read the reference data in
// "cache/data/" as Lua tables. Items are read once per session and looked up
// by id or name; the fax-bot list, pulverize groups, choice spoilers and
// semirares are read afresh at every call, so an update between two calls
// is seen by the second.
//
// Each is a raw host function: it reads its argument (if any) from the
// calling state's stack, leaves its results on top and returns their number.
// A failure (a missing file, a text of the wrong shape) is an exception and
// no partial table reaches the script.

#include <memory>

#include "base/UtilTypes.h"
#include "lua/LuaTypes.h"

namespace KoL {
struct ItemDataLookups;
}

namespace wendgate {

// The lookups of the context's session. The file is read only while the
// session's cell is empty, and the cell is filled only with lookups whose
// every record was usable, so one bad read (a missing file, a cut text, an
// item without id or name) is retried at the next call instead of lasting
// for the session.
std::shared_ptr<const KoL::ItemDataLookups> getItemLookups(const KoL::RefType& ref);

// Argument 1: an id (a number, or a string read as one; a string that is no
// number is id 0). The item's fields as a table of strings, or no result.
int get_item_data_by_id(const KoL::RefType& ref, lua::LuaStateHandle state);
// Argument 1: the exact, case-sensitive name (a string or a number).
int get_item_data_by_name(const KoL::RefType& ref, lua::LuaStateHandle state);

// {1 = {name = ..., command = ..., ...}, ...} in file order.
int get_faxbot_monsterlist(const KoL::RefType& ref, lua::LuaStateHandle state);
// {1 = {label = ..., items = {[id] = true, ...}}, ...} in file order.
int get_pulverize_groups(const KoL::RefType& ref, lua::LuaStateHandle state);
// {[choice number] = {spoiler, ...}, ...}; a later entry of a number wins.
int get_fallback_choicespoilers(const KoL::RefType& ref, lua::LuaStateHandle state);
// {name, ...} in file order.
int get_semirare_encounters(const KoL::RefType& ref, lua::LuaStateHandle state);

}  // namespace wendgate
