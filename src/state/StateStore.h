#pragma once
// The state store: the five kinds of state variables ("request", "session",
// "character", "ascension", "day") held in the session's state cell. Reads
// come from memory; every change of a lasting kind is made in memory and
// written through to its table of the character's state database by the
// database's own thread. The request kind lives in memory only.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/UtilTypes.h"

namespace wendgate {

// The map of a kind; fails with "Invalid state table type: <kind>" for a
// text that is not one of the five kinds.
KoL::StateMap& stateMapOfKind(KoL::StateMaps& maps, std::string_view kind);
const KoL::StateMap& stateMapOfKind(const KoL::StateMaps& maps, std::string_view kind);

// One consistent snapshot of the request's loaded state (key and maps).
// Fails with "Invalid state while trying to read" when the request's state
// was not loaded, and with "No state loaded for this session" when the
// session's cell holds no state.
std::pair<KoL::StateKey, KoL::StateMaps> loadedStateOf(const KoL::RefType& ref);

[[noreturn]] void throwNoStateLoaded();

// Runs f(key, maps) on the request's loaded state inside one atomic update of
// the session's state cell; f may change the maps. Fails like loadedStateOf.
template <class F>
decltype(auto) updateLoadedState(const KoL::RefType& ref, F&& f) {
    return KoL::stateCellOf(ref)->update([&](KoL::LoadedState& state) -> decltype(auto) {
        if (!state) throwNoStateLoaded();
        return std::forward<F>(f)(std::as_const(state->first), state->second);
    });
}

std::optional<std::string> getState(const KoL::RefType& ref, std::string_view kind, const std::string& name);
void setState(const KoL::RefType& ref, std::string_view kind, const std::string& name, const std::string& value);
void unsetState(const KoL::RefType& ref, std::string_view kind, const std::string& name);
// Unsets every day variable whose name begins with "fight.", in name order.
void uglyhack_resetFightState(const KoL::RefType& ref);

// The table of the kind for the request's character as its api.php status
// stands now (and, for "session", the request's session id).
std::string stateTableName(const KoL::RefType& ref, std::string_view kind);

}  // namespace wendgate
