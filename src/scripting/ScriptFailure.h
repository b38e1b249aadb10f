#pragma once
// How the script engine reports a script that failed: as a value, never as
// an exception, so that the caller decides what replaces the page.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wendgate {

// A script's failure: its message and the traceback its error handler
// recorded (empty for a load error and for a wrong number or kind of
// results).
struct ScriptFailure {
    std::string message;
    std::string traceback;
};

// Either the failure or the value; the failure is the first alternative.
template <class T>
using ScriptOutcome = std::variant<ScriptFailure, T>;

// The values a script's function returned, in order: the bytes of a string
// or number (a number in Lua's text form), nothing for any other value.
using ScriptResults = std::vector<std::optional<std::string>>;

}  // namespace wendgate
