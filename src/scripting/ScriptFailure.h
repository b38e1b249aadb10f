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
// results), and what went wrong in one plain sentence for the player.
struct ScriptFailure {
    std::string message;
    std::string traceback;
    std::string summary = {};
};

// Either the failure or the value; the failure is the first alternative.
template <class T>
using ScriptOutcome = std::variant<ScriptFailure, T>;

// One value a script's function returned: the bytes of a string or number
// (a number in Lua's text form), nothing for any other value, and its Lua
// type name ("string", "number", "nil", "table", ...).
struct ScriptResult {
    std::optional<std::string> bytes;
    std::string type;

    bool operator==(const ScriptResult&) const = default;
};

// The values a script's function returned, in order.
using ScriptResults = std::vector<ScriptResult>;

// The script file's name without its folder ("process-page.lua"), as
// messages for the player name it.
std::string scriptName(const std::string& scriptFile);
// "<name> <what>: <the detail's first line>", the sentence a failure's
// summary holds.
std::string failureSummary(const std::string& scriptFile, const std::string& what, const std::string& detail);
// The failure's summary, or "<name> failed: " and its message's first line
// for a failure made without one.
std::string summaryOf(const ScriptFailure& failure, const std::string& scriptFile);

}  // namespace wendgate
