#include "lua/NamedCall.h"

#include <lua.h>

#include <cstring>

#include "lua/LuaStack.h"

namespace wendgate::lua {

namespace {

// Runs under a protected call with the dotted name as its argument, so that
// indexing something that is not a table fails as a Lua error there.
int pushDottedValue(lua_State* state) {
    std::size_t length = 0;
    const char* start = lua_tolstring(state, 1, &length);
    const char* end = start + length;
    lua_pushvalue(state, LUA_GLOBALSINDEX);
    for (;;) {
        const char* dot = static_cast<const char*>(std::memchr(start, '.', static_cast<std::size_t>(end - start)));
        const char* stop = dot ? dot : end;
        lua_pushlstring(state, start, static_cast<std::size_t>(stop - start));
        lua_gettable(state, -2);
        lua_remove(state, -2);
        if (!dot) return 1;
        start = dot + 1;
    }
}

}  // namespace

void pushNamedValue(LuaStateHandle state, const std::string& dottedName) {
    lua_pushcclosure(state, pushDottedValue, 0);
    lua_pushlstring(state, dottedName.data(), dottedName.size());
    if (protectedCall(state, 1, 1, 0) != 0) {
        std::string message = toStringAt(state, -1);
        lua_pop(state, 1);
        throw KoL::InternalError(message);
    }
}

}  // namespace wendgate::lua
