#pragma once
// Lua 5.1's pattern matcher goes one C call deeper for each repetition and
// each capture of a pattern, with no bound of its own: a pattern with a few
// hundred thousand of them runs the thread out of stack and ends the whole
// process. The string functions that match patterns refuse such a pattern
// with a Lua error instead.

#include <cstddef>
#include <string_view>

#include "lua/LuaTypes.h"

namespace wendgate::lua {

// Repetitions and captures a pattern may hold: far more than any pattern a
// script writes, and a small part of any thread's stack.
inline constexpr std::size_t maxPatternDepth = 20000;

// How deep the matcher may go for the pattern: its repeated items ("*",
// "+", "-" or "?" after a character, a class or a set) and its capture
// brackets, read as the matcher reads them (escapes and sets included).
std::size_t patternDepth(std::string_view pattern);

// Makes string.find, string.match, string.gmatch and string.gsub of the
// state (whose string library is open) refuse a pattern deeper than
// maxPatternDepth with "pattern too complex (...)", raised at the script's
// call; every other call goes to the library's own function as before, with
// the same arguments, results and errors.
void limitPatternDepth(LuaStateHandle state);

}  // namespace wendgate::lua
