/*
 * Gives scripts checked access to stored state by translating a script's set and variable names
 * into the kind and name the state store uses. Reads and writes go through the same two steps:
 * requireLoadedState, then variableOfSet, whose empty result becomes an error worded for the
 * operation. Chat state skips both, since it is kept apart from the character's state variables.
 */
#include "scripting/StateFunctions.h"

#include <optional>
#include <utility>

#include "base/Exceptions.h"
#include "base/Notation.h"
#include "state/ChatState.h"
#include "state/StateStore.h"

namespace wendgate {
namespace {

// The state store's own address of a variable, after the script's set name has been translated.
struct StateVariable {
    std::string kind;
    std::string name;
};

std::optional<StateVariable> variableOfSet(const std::string& stateSet, const std::string& name, bool forWriting) {
    // Fight variables live among the day variables under a prefix: set "fight" with name "round"
    // becomes kind "day", name "fight.round". A script can therefore reach the same variable
    // through the set "day".
    if (stateSet == "fight") return StateVariable{"day", "fight." + name};
    // "character" matches only when reading, so a write to it falls through to nullopt, just like
    // an unknown set.
    if (stateSet == "ascension" || stateSet == "day" || stateSet == "session" ||
        (stateSet == "character" && !forWriting))
        return StateVariable{stateSet, name};
    return std::nullopt;
}

void requireLoadedState(const KoL::RefType& ref, const std::string& verb, const std::string& name) {
    if (!ref.stateLoaded)
        throw KoL::UserError("Error: Trying to " + verb + " state \"" + name + "\" before state is available.");
}

}  // namespace

std::string get_state(const KoL::RefType& ref, const std::string& stateSet, const std::string& name) {
    requireLoadedState(ref, "get", name);
    auto variable = variableOfSet(stateSet, name, false);
    if (!variable) throw KoL::UserError("cannot read stateset " + quoteText(stateSet));
    // A missing variable and an empty one look the same to the script, which fits set_state
    // removing a variable when given "".
    return getState(ref, variable->kind, variable->name).value_or("");
}

void set_state(const KoL::RefType& ref, const std::string& stateSet, const std::string& name,
               const std::string& value) {
    requireLoadedState(ref, "set", name);
    auto variable = variableOfSet(stateSet, name, true);
    if (!variable) throw KoL::UserError("cannot write to stateset " + quoteText(stateSet));
    if (value.empty())
        unsetState(ref, variable->kind, variable->name);
    else
        setState(ref, variable->kind, variable->name, value);
}

std::string can_read_state(const KoL::RefType& ref) { return ref.stateLoaded ? "yes" : "no"; }

void reset_fight_state(const KoL::RefType& ref) { uglyhack_resetFightState(ref); }

std::string get_chat_state(const KoL::RefType& ref, const std::string& name) { return getChatStateVariable(ref, name); }

void set_chat_state(const KoL::RefType& ref, const std::string& name, const std::string& value) {
    setChatStateVariable(ref, name, value);
}

}  // namespace wendgate
