#include "scripting/CachedLuaState.h"

#include <optional>
#include <utility>

#include "base/Threads.h"

namespace KoL {

CachedLuaState::~CachedLuaState() {
    std::optional<wendgate::lua::OwnedState> state = cell.tryTake();
    if (!state || !state->get()) return;
    try {
        forkThread([state = std::move(*state)]() mutable { state.reset(); });
    } catch (...) {
        // No thread to spare: the state closes here.
    }
}

}  // namespace KoL
