#pragma once
// The game's JSON API data for scripts, as Lua tables: one item's api.php
// description, and the character's status and inventory from the session's
// cached status reply.

#include "base/UtilTypes.h"
#include "lua/LuaTypes.h"

namespace wendgate {

// get_api_itemid_info(id): asks api.php on every call. An id that is no
// string or number (or none) gives no result and asks nothing; a string
// that is no number asks for item 0.
int get_api_itemid_info(const KoL::RefType& ref, lua::LuaStateHandle state);
// get_status_info(): the "status" member of the cached reply.
int get_status_info(const KoL::RefType& ref, lua::LuaStateHandle state);
// get_inventory_counts(): item id to count, both Lua integers.
int get_inventory_counts(const KoL::RefType& ref, lua::LuaStateHandle state);

}  // namespace wendgate
