#pragma once
// The text that stands for a Lua value raised as an error, in messages for
// the script's author.

#include <string>

#include "lua/LuaTypes.h"

namespace wendgate {

// A string or number as its text; a table as "a table: " and its pairs in
// the system's value notation, numbered keys first in order, then the rest
// by their text ({code = 42} is `a table: [("code",42)]`; deep, large or
// cyclic tables are cut short with "..."); a boolean as "a boolean: true";
// nil as "nil"; anything else by its type ("a function"). Reads without
// metamethods and leaves the stack as it was.
std::string errorValueText(lua::LuaStateHandle state, int index);

}  // namespace wendgate
