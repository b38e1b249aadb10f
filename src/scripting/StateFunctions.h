#pragma once
// State access for scripts: the character's state variables by state set,
// the fight variables, and the chat script's per-character chat state.
// State sets: "character" (read only), "ascension", "day", "session", and
// "fight", which names the day variables "fight." + name. A missing
// variable reads as "", and writing "" removes it. Failures of a script's
// call are UserErrors with the messages given here.

#include <string>

#include "base/UtilTypes.h"

namespace wendgate {

// "Error: Trying to get state "NAME" before state is available." when the
// request's state is not loaded (checked first); "cannot read stateset
// "SET"" for a set that is not readable.
std::string get_state(const KoL::RefType& ref, const std::string& stateSet, const std::string& name);
// The same with "set" and "cannot write to stateset "SET"".
void set_state(const KoL::RefType& ref, const std::string& stateSet, const std::string& name, const std::string& value);
// "yes" or "no".
std::string can_read_state(const KoL::RefType& ref);
// Removes every fight variable from memory and the state database.
void reset_fight_state(const KoL::RefType& ref);

// The chat state file of the character named by the api.php status; "" is
// stored like any other value.
std::string get_chat_state(const KoL::RefType& ref, const std::string& name);
void set_chat_state(const KoL::RefType& ref, const std::string& name, const std::string& value);

}  // namespace wendgate
