#pragma once
// The life of a Lua state: creation, the standard libraries, closing.

#include <utility>

#include "lua/LuaTypes.h"
#include "lua/StateLimits.h"

namespace wendgate::lua {

// A new state with the auxiliary library's panic function and an allocator
// that keeps to the limits, no library opened, an empty stack. Throws
// InternalError when the library cannot allocate one.
LuaStateHandle newState(const StateLimits& limits = {});

// Opens the standard libraries in the stock order, then takes away what the
// plain library build lacks: io.popen raises "'popen' not supported", and
// package.loadlib and the C-module searchers refuse with "dynamic libraries
// not enabled; check your Lua installation", so scripts cannot load native
// code. The string library's pattern functions refuse a pattern deeper than
// a thread's stack can match (PatternDepth.h). Under a CPU limit
// debug.sethook does nothing, so that the limit's count hook stays on every
// thread. The stack is left as it was.
void openStandardLibraries(LuaStateHandle state);

// Runs the pending finalizers (host-function values release their references
// here; the script's own keep to its memory cap) and frees the state; the
// handle must not be used afterwards. After a
// state that held much memory, the C library gives its freed memory back to
// the system.
void closeState(LuaStateHandle state);

// Sole owner of a state: closes it when it goes away.
class OwnedState {
public:
    OwnedState() = default;
    explicit OwnedState(LuaStateHandle state) : state_(state) {}
    OwnedState(OwnedState&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    OwnedState& operator=(OwnedState&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::exchange(other.state_, nullptr);
        }
        return *this;
    }
    OwnedState(const OwnedState&) = delete;
    OwnedState& operator=(const OwnedState&) = delete;
    ~OwnedState() { reset(); }

    LuaStateHandle get() const { return state_; }
    // Closes the state now (nothing when there is none).
    void reset() {
        if (state_) closeState(std::exchange(state_, nullptr));
    }

private:
    LuaStateHandle state_ = nullptr;
};

}  // namespace wendgate::lua
