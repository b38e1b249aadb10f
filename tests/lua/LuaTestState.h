#pragma once
// A Lua state for a test (standard libraries open, closed at the end; no
// limits unless given) and a way to run a chunk and see its results as text.

#include <string>
#include <vector>

#include "lua/LuaState.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"

namespace wendgate::lua::testing {

class TestState {
public:
    explicit TestState(const StateLimits& limits = {}) : state_(newState(limits)) { openStandardLibraries(state_); }
    ~TestState() { close(); }
    TestState(const TestState&) = delete;
    TestState& operator=(const TestState&) = delete;

    LuaStateHandle get() const { return state_; }
    operator LuaStateHandle() const { return state_; }
    void close() {
        if (state_) closeState(state_);
        state_ = nullptr;
    }

private:
    LuaStateHandle state_;
};

// A slot as text: nil, true/false, a number or string as its bytes (the slot
// becomes a string), else the type name.
inline std::string describeSlot(LuaStateHandle state, int index) {
    switch (valueTypeAt(state, index)) {
        case LuaValueType::TNIL: return "nil";
        case LuaValueType::TBOOLEAN: return toBooleanAt(state, index) ? "true" : "false";
        case LuaValueType::TNUMBER:
        case LuaValueType::TSTRING: return toByteStringAt(state, index);
        default: return typeName(state, valueTypeAt(state, index));
    }
}

struct ChunkOutcome {
    int status = 0;                   // of the load when it failed, else of the call
    std::vector<std::string> values;  // the results, or the one error value
};

// Loads the source and calls it under a protected call keeping all results;
// the stack is left as it was.
inline ChunkOutcome runChunk(LuaStateHandle state, const std::string& source) {
    int base = getTop(state);
    ChunkOutcome outcome;
    outcome.status = loadChunk(state, source, source);
    if (outcome.status == 0) outcome.status = protectedCall(state, 0, multipleResults, 0);
    for (int i = base + 1; i <= getTop(state); ++i) outcome.values.push_back(describeSlot(state, i));
    setTop(state, base);
    return outcome;
}

// The results of a chunk that must succeed, joined with ", "; or the failure
// as "error <status>: <message>".
inline std::string run(LuaStateHandle state, const std::string& source) {
    ChunkOutcome outcome = runChunk(state, source);
    std::string text = outcome.status == 0 ? "" : "error " + std::to_string(outcome.status) + ": ";
    for (std::size_t i = 0; i < outcome.values.size(); ++i) text += (i ? ", " : "") + outcome.values[i];
    return text;
}

}  // namespace wendgate::lua::testing
