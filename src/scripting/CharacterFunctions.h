#pragma once
// The character's name and other players' ids (for the chat script), the
// raw character pane and recipes file, the program's current and latest
// version, and timing a part of a script's own code.

#include <string>

#include "base/UtilTypes.h"
#include "lua/LuaTypes.h"

namespace wendgate {

std::string get_character_name(const KoL::RefType& ref);
// The id in decimal, or "-1" when the game names no such player.
std::string get_player_id(const KoL::RefType& ref, const std::string& name);
// "/charpane.php" as the game sends it.
std::string get_raw_charpane_text(const KoL::RefType& ref);
// The whole recipes cache file, unparsed.
std::string get_recipes();
std::string get_current_wendgate_version();
// Asks the update host at every call: its version text, or "?".
std::string get_latest_wendgate_version();

// wendgate_log_time_interval(label, f): calls f without arguments between a
// start and an end line for "lua:" + label in "timing-log.txt" and returns
// all of f's results. An error of f becomes a UserError with its message
// after the end line is written. Arguments after the second are ignored;
// fewer than two fail with "Not enough parameters to
// wendgate_log_time_interval", a label that is no string or number with
// "Wrong parameters to wendgate_log_time_interval".
int wendgate_log_time_interval(const KoL::RefType& ref, lua::LuaStateHandle state);

}  // namespace wendgate
