#pragma once
// make_href(url [, params]): the text of a link to a game page. Without a
// table it is the checked url itself; with one, the url's path, "?" and the
// form-encoded parameters. Loads nothing, changes no state, logs nothing.

#include "lua/LuaTypes.h"

namespace wendgate {

// The raw host function behind the global: leaves the link text on the
// stack and returns 1.
int make_href_func(lua::LuaStateHandle state);

}  // namespace wendgate
