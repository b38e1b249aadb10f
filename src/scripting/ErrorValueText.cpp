/*
 * Turns an error value on the Lua stack into readable text. Plain values are converted directly,
 * while a table goes to a writer whose value and table methods call each other for nested tables.
 * One writer serves one message, so its pair allowance is shared by every level, and each walk
 * leaves the stack as it found it.
 */
#include "scripting/ErrorValueText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/Notation.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"

namespace wendgate {
namespace {

using lua::LuaStateHandle;
using lua::LuaValueType;

// What a message can hold: a script may raise a table of any size or depth,
// or one that holds itself.
constexpr int maxDepth = 4;
constexpr int maxPairs = 100;

std::string numberText(lua::lua_Number number) {
    // Whole numbers print without an exponent or fraction, so 42.0 gives 42; the bound also keeps
    // the cast within range. NaN, infinities, fractions and values such as 1e15 (printed as 1e+15)
    // take the other path.
    if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15)
        return std::to_string(static_cast<long long>(number));
    char text[32];
    std::snprintf(text, sizeof text, "%.14g", number);  // Lua's own form
    return text;
}

class TableWriter {
public:
    explicit TableWriter(LuaStateHandle state) : state_(state) {}

    // The value at the absolute index. Numbers are never read as strings:
    // that would change a key in the slot under the table walk.
    std::string value(int index, int depth) {
        switch (lua::valueTypeAt(state_, index)) {
            case LuaValueType::TSTRING: return quoteText(lua::toByteStringAt(state_, index));
            case LuaValueType::TNUMBER: return numberText(lua::toNumberAt(state_, index));
            case LuaValueType::TBOOLEAN: return lua::toBooleanAt(state_, index) ? "true" : "false";
            case LuaValueType::TTABLE: return table(index, depth);
            default: return lua::typeName(state_, lua::valueTypeAt(state_, index));
        }
    }

private:
    struct Pair {
        bool numbered;
        lua::lua_Number number;
        std::string key, value;
    };

    std::string table(int index, int depth) {
        // The outermost table has depth 0, so a table holding itself is written four times, then
        // shown as [...]. The walk needs stack room for a key and a value, and each nested table
        // asks for its own.
        if (depth >= maxDepth || pairsLeft_ <= 0 || !lua::checkStack(state_, 3)) return "[...]";
        std::vector<Pair> pairs;
        bool cut = false;
        lua::pushNil(state_);
        while (lua::tableNext(state_, index)) {
            if (pairsLeft_ <= 0) {
                // Leaving the walk early means the key must go as well as the value, or the stack
                // would stay one slot higher.
                lua::popValues(state_, 2);
                cut = true;
                break;
            }
            // Counted before the key and value are written, so nested tables draw on what is left.
            --pairsLeft_;
            int top = lua::getTop(state_);
            bool numbered = lua::valueTypeAt(state_, top - 1) == LuaValueType::TNUMBER;
            pairs.push_back(Pair{numbered, numbered ? lua::toNumberAt(state_, top - 1) : 0,
                                 value(top - 1, depth + 1), value(top, depth + 1)});
            // Only the value is popped, since the next step of the walk needs the key on top.
            lua::popValues(state_, 1);
        }
        // Lua walks a table in no fixed order; sorting makes the text repeatable. Numbers compare
        // by value, so 2 comes before 10.
        std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
            if (a.numbered != b.numbered) return a.numbered;
            return a.numbered ? a.number < b.number : a.key < b.key;
        });
        std::string text = "[";
        for (const auto& pair : pairs) {
            if (text.size() > 1) text += ',';
            text += "(" + pair.key + "," + pair.value + ")";
        }
        if (cut) text += text.size() > 1 ? ",..." : "...";
        return text + "]";
    }

    LuaStateHandle state_;
    int pairsLeft_ = maxPairs;
};

}  // namespace

std::string errorValueText(LuaStateHandle state, int index) {
    // Made absolute because the walk pushes values, which would shift a relative index: with three
    // values, -1 becomes 3. Pseudo-indices, at or below the registry index, stay unchanged.
    if (index < 0 && index > lua::registryIndex) index = lua::getTop(state) + index + 1;
    switch (lua::valueTypeAt(state, index)) {
        case LuaValueType::TSTRING:
        case LuaValueType::TNUMBER: return lua::toStringAt(state, index);
        case LuaValueType::TTABLE: return "a table: " + TableWriter(state).value(index, 0);
        case LuaValueType::TBOOLEAN: return std::string("a boolean: ") + (lua::toBooleanAt(state, index) ? "true" : "false");
        case LuaValueType::TNIL: return "nil";
        case LuaValueType::TNONE: return "no value";
        default: return "a " + lua::typeName(state, lua::valueTypeAt(state, index));
    }
}

}  // namespace wendgate
