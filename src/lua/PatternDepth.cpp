#include "lua/PatternDepth.h"

#include <lauxlib.h>
#include <lua.h>

#include <cstring>

namespace wendgate::lua {

namespace {

// Where the single-character item that starts at `at` ends: past "%x", a
// whole "[...]" set (a "]" right after "[" or "[^" is a member; "%]" is
// escaped), or one character.
std::size_t itemEnd(std::string_view pattern, std::size_t at) {
    if (pattern[at] == '%') return at + 2;
    if (pattern[at] != '[') return at + 1;
    std::size_t i = at + 1;
    if (i < pattern.size() && pattern[i] == '^') ++i;
    do {
        if (i >= pattern.size()) return pattern.size();
        if (pattern[i] == '%') ++i;
        ++i;
    } while (i < pattern.size() && pattern[i] != ']');
    return i + 1;
}

bool isRepetition(char c) { return c == '*' || c == '+' || c == '-' || c == '?'; }

// The argument position of the pattern in all four functions.
constexpr int patternArgument = 2;
// string.find's "plain" flag: a plain find matches no pattern.
constexpr int plainArgument = 4;

// Upvalues: the library's function (out of the scripts' reach: the debug
// library does not touch a C function's upvalues), and whether it takes the
// plain flag.
int guardedPatternFunction(lua_State* state) {
    size_t length = 0;
    const char* pattern = lua_tolstring(state, patternArgument, &length);
    // A pattern no longer than the bound cannot be deeper than it; only a
    // longer one is read.
    bool plain = lua_toboolean(state, lua_upvalueindex(2)) && lua_toboolean(state, plainArgument);
    if (pattern && length > maxPatternDepth && !plain) {
        std::size_t depth = patternDepth(std::string_view(pattern, length));
        if (depth > maxPatternDepth)
            return luaL_error(state, "pattern too complex (%d repetitions and captures, at most %d)",
                              static_cast<int>(depth), static_cast<int>(maxPatternDepth));
    }
    return lua_tocfunction(state, lua_upvalueindex(1))(state);
}

}  // namespace

std::size_t patternDepth(std::string_view pattern) {
    std::size_t depth = 0;
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '(' || c == ')') {
            ++depth;
            ++i;
        } else if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'b') {
            i += 4;  // a balance: "%bxy", matched without going deeper
        } else if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'f') {
            i = i + 2 < pattern.size() ? itemEnd(pattern, i + 2) : pattern.size();  // a frontier and its set
        } else {
            i = itemEnd(pattern, i);
            if (i < pattern.size() && isRepetition(pattern[i])) {
                ++depth;
                ++i;
            }
        }
    }
    return depth;
}

void limitPatternDepth(LuaStateHandle state) {
    lua_getglobal(state, "string");
    for (const char* name : {"find", "match", "gmatch", "gsub"}) {
        lua_getfield(state, -1, name);
        if (!lua_iscfunction(state, -1)) {
            lua_pop(state, 1);
            continue;
        }
        lua_pushboolean(state, std::strcmp(name, "find") == 0);
        lua_pushcclosure(state, guardedPatternFunction, 2);
        lua_setfield(state, -2, name);
    }
    lua_pop(state, 1);
}

}  // namespace wendgate::lua
