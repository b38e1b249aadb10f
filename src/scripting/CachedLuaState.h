#pragma once
// A prepared Lua state of a session's cache (SessionDataType's
// luaInstanceCache, keyed by script file and run level).

#include "base/ExclusiveCell.h"
#include "lua/LuaState.h"

namespace KoL {

// A run takes the cell and holds the state for its whole call, host
// functions and page loads included, so two runs of one key never overlap.
// The map and every run of the state share it: the state is closed when the
// last of them lets go, that is once the map it was in has been replaced
// and no run holds it any more. A run cut off by a limit closes it at once
// and takes the entry out of the map; the cell then holds no state.
struct CachedLuaState {
    explicit CachedLuaState(wendgate::lua::OwnedState state) : cell(std::move(state)) {}
    // Closes the state in a thread of its own: closing runs the script's
    // finalisers, which no limit stops, and whoever lets go last (the
    // clear-cache page, the login, the idle-session sweep) must not wait.
    ~CachedLuaState();
    CachedLuaState(const CachedLuaState&) = delete;
    CachedLuaState& operator=(const CachedLuaState&) = delete;

    ExclusiveCell<wendgate::lua::OwnedState> cell;
};

}  // namespace KoL
