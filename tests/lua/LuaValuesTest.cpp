/*
 * Fixes how single values cross between C++ and Lua stack slots. The typed pair push and peek is
 * tested by round trips and by a table that tries each kind on a stack holding one value of every
 * type; peek yields an empty optional where a slot does not fit. The untyped reads instead fall
 * back to zero, an empty string or null. Reading a number as text rewrites its slot, so the table
 * test rebuilds its stack for each kind.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "lua/HostFunctions.h"
#include "lua/LuaTestState.h"
#include "lua/StackValue.h"

namespace wendgate::lua {
namespace {

using testing::TestState;

// Its address is what matters: tests push it and compare the pointer read back.
int answerSeven(lua_State* state) {
    pushInteger(state, 7);
    return 1;
}

// Sums its two upvalues.
int sumUpvalues(lua_State* state) {
    // Upvalues are addressed by pseudo-indices and not by stack slots, so arguments in a call
    // would not shift them.
    pushInteger(state, toIntegerAt(state, upvalueIndex(1)) + toIntegerAt(state, upvalueIndex(2)));
    return 1;
}

TEST(LuaEnumerations, CodesNamesAndConversions) {
    EXPECT_EQ(valueTypeCode(LuaValueType::TNONE), -1);
    EXPECT_EQ(valueTypeCode(LuaValueType::TTHREAD), 8);
    // Going from code to type and back must give the same number over the full range; 9 and -2,
    // the nearest codes outside it, must throw.
    for (int code = -1; code <= 8; ++code) EXPECT_EQ(valueTypeCode(valueTypeFromCode(code)), code);
    EXPECT_EQ(toString(LuaValueType::TLIGHTUSERDATA), "TLIGHTUSERDATA");
    EXPECT_EQ(toString(LuaValueType::TNONE), "TNONE");
    EXPECT_LT(LuaValueType::TNIL, LuaValueType::TBOOLEAN);
    EXPECT_THROW(valueTypeFromCode(9), KoL::InternalError);
    EXPECT_THROW(valueTypeFromCode(-2), KoL::InternalError);

    EXPECT_EQ(gcControlCode(GCCONTROL::GCCOLLECT), 2);
    EXPECT_EQ(gcControlCode(GCCONTROL::GCSETSTEPMUL), 7);
    // The collector codes run from 0 to 7 without a gap, and their nearest neighbours 8 and -1 are
    // refused.
    for (int code = 0; code <= 7; ++code) EXPECT_EQ(gcControlCode(gcControlFromCode(code)), code);
    EXPECT_EQ(toString(GCCONTROL::GCCOUNTB), "GCCOUNTB");
    EXPECT_THROW(gcControlFromCode(8), KoL::InternalError);
    EXPECT_THROW(gcControlFromCode(-1), KoL::InternalError);
}

TEST(LuaValues, TypeNamesAreTheLibrarys) {
    TestState state;
    EXPECT_EQ(typeName(state, LuaValueType::TNONE), "no value");
    EXPECT_EQ(typeName(state, LuaValueType::TNIL), "nil");
    // Light and full userdata share one name, so an error text built from type names cannot tell
    // them apart.
    EXPECT_EQ(typeName(state, LuaValueType::TLIGHTUSERDATA), "userdata");
    EXPECT_EQ(typeName(state, LuaValueType::TUSERDATA), "userdata");
    EXPECT_EQ(typeName(state, LuaValueType::TTHREAD), "thread");
    EXPECT_EQ(valueTypeAt(state, getTop(state) + 1), LuaValueType::TNONE);
}

// The slot type is passed in rather than taken from valueType<T>(), because the two differ for
// void*. Values are compared with ==, so T needs that operator, and values it cannot judge are
// tested separately.
template <class T>
void expectRoundTrip(LuaStateHandle state, const T& value, LuaValueType slotType) {
    int top = getTop(state);
    push<T>(state, value);
    EXPECT_EQ(getTop(state), top + 1);
    EXPECT_EQ(valueTypeAt(state, -1), slotType);
    std::optional<T> back = peek<T>(state, -1);
    // Ends the helper before an empty optional would be dereferenced.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, value);
    EXPECT_EQ(getTop(state), top + 1) << "peek neither pushes nor pops";
    popValues(state, 1);
}

TEST(StackValue, EveryKindPushedAndPeekedBack) {
    TestState state;
    expectRoundTrip<Unit>(state, Unit{}, LuaValueType::TNIL);
    expectRoundTrip(state, true, LuaValueType::TBOOLEAN);
    expectRoundTrip(state, false, LuaValueType::TBOOLEAN);
    for (int value : {0, -7, INT_MAX, INT_MIN}) expectRoundTrip(state, value, LuaValueType::TNUMBER);
    // Lua stores these as doubles, which hold integers exactly up to 2^53 in either direction;
    // beyond that, neighbouring integers can merge.
    for (lua_Integer value : {lua_Integer{1} << 40, -(lua_Integer{1} << 53), lua_Integer{1} << 53})
        expectRoundTrip(state, value, LuaValueType::TNUMBER);
    // Includes the smallest positive double, 5e-324, and infinity, so neither end of the range may
    // be rounded or clipped.
    for (double value : {0.1, 1.0 / 3.0, -2.5, 1e308, 5e-324, std::numeric_limits<double>::infinity()})
        expectRoundTrip(state, value, LuaValueType::TNUMBER);
    for (std::string value : {std::string(), std::string("plain"), std::string("a\0b", 3), std::string("\xc3\xa9\xff\x80")})
        expectRoundTrip(state, value, LuaValueType::TSTRING);
    int local = 0;
    // The kind is named explicitly, since &local alone would be deduced as int* and not void*.
    expectRoundTrip<void*>(state, &local, LuaValueType::TLIGHTUSERDATA);
    expectRoundTrip<NativeFunction>(state, answerSeven, LuaValueType::TFUNCTION);
    expectRoundTrip<LuaStateHandle>(state, state.get(), LuaValueType::TTHREAD);

    // Equality cannot check these two: -0.0 equals 0.0, and NaN differs from itself. So the sign
    // and the NaN property are tested instead.
    push(state, -0.0);
    EXPECT_TRUE(std::signbit(*peek<double>(state, -1)));
    push(state, std::nan(""));
    EXPECT_TRUE(std::isnan(*peek<double>(state, -1)));
    popValues(state, 2);

    EXPECT_EQ(valueType<Unit>(), LuaValueType::TNIL);
    EXPECT_EQ(valueType<bool>(), LuaValueType::TBOOLEAN);
    EXPECT_EQ(valueType<int>(), LuaValueType::TNUMBER);
    EXPECT_EQ(valueType<lua_Integer>(), LuaValueType::TNUMBER);
    EXPECT_EQ(valueType<double>(), LuaValueType::TNUMBER);
    EXPECT_EQ(valueType<std::string>(), LuaValueType::TSTRING);
    EXPECT_EQ(valueType<void*>(), LuaValueType::TUSERDATA) << "named userdata although pushed as light userdata";
    EXPECT_EQ(valueType<NativeFunction>(), LuaValueType::TFUNCTION);
    EXPECT_EQ(valueType<LuaStateHandle>(), LuaValueType::TTHREAD);
}

TEST(StackValue, ThreadKindPushesTheStateItPushesOnto) {
    TestState state;
    LuaStateHandle thread = newThread(state);
    // The result must be the main state even though the thread is passed, because Lua can only
    // push the thread that owns the stack.
    push<LuaStateHandle>(state, thread);
    EXPECT_EQ(*peek<LuaStateHandle>(state, -1), state.get()) << "the given handle is not used";
    // The returned flag says whether the state pushed is the main thread.
    EXPECT_TRUE(pushThread(state)) << "a state made by newState is a main thread";
    EXPECT_FALSE(pushThread(thread));
}

// Every kind's peek at a stack holding one value of every type (and an
// index above the top): "-" where the slot fails the kind's test.
TEST(StackValue, PeekAcceptsExactlyTheSlotsOfItsTest) {
    // Used in failure messages only, but the order must match both fillStack and the columns of
    // the expected lists. The last entry is the index just above the top.
    const std::vector<std::string> slots = {"nil",   "false", "true",  "0",        "3.0",      "3.5",   "'42'",
                                            "'4x'",  "table", "Lua fn", "native fn", "userdata", "light", "thread",
                                            "none"};
    int block = 0;
    // Refreshed by each fillStack. The pointer row captures it by reference and so compares with
    // the block currently on the stack.
    void* fullBlock = nullptr;
    auto fillStack = [&](LuaStateHandle state) {
        setTop(state, 0);
        pushNil(state);
        pushBoolean(state, false);
        pushBoolean(state, true);
        pushNumber(state, 0);
        pushNumber(state, 3.0);
        pushNumber(state, 3.5);
        // "42" converts to a number and passes the numeric kinds as well as text; "4x" below
        // passes as text only.
        pushString(state, "42");
        pushString(state, "4x");
        newTable(state);
        ASSERT_EQ(loadString(state, "return 1"), 0);
        pushNativeFunction(state, answerSeven);
        fullBlock = newUserdata(state, 16);
        pushLightUserdata(state, &block);
        pushThread(state);
    };
    auto number = [](double value) {
        // The %g format drops trailing zeros, so 3.0 is shown as "3" and 3.5 as "3.5".
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return std::string(text);
    };
    // One kind under test: read turns a slot into text, and expected holds the 15 texts in slot
    // order.
    struct Row {
        const char* kind;
        std::function<std::string(LuaStateHandle, int)> read;
        std::vector<std::string> expected;
    };
    // Calls show only when a value is present, so "-" always means that peek refused the slot.
    auto shown = [](auto value, auto show) { return value ? show(*value) : std::string("-"); };
    TestState owner;
    LuaStateHandle main = owner.get();
    // In the integer rows 3.5 reads as 3, so the fraction is cut off rather than refused. Numeric
    // kinds accept "42", the text kind accepts numbers, and Booleans pass only as Booleans.
    const std::vector<Row> rows = {
        {"nothing",
         [&](LuaStateHandle s, int i) { return shown(peek<Unit>(s, i), [](Unit) { return std::string("()"); }); },
         {"()", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
        {"Boolean",
         [&](LuaStateHandle s, int i) {
             return shown(peek<bool>(s, i), [](bool b) { return std::string(b ? "true" : "false"); });
         },
         {"-", "false", "true", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
        {"host integer",
         [&](LuaStateHandle s, int i) { return shown(peek<int>(s, i), [](int v) { return std::to_string(v); }); },
         {"-", "-", "-", "0", "3", "3", "42", "-", "-", "-", "-", "-", "-", "-", "-"}},
        {"lua_Integer",
         [&](LuaStateHandle s, int i) {
             return shown(peek<lua_Integer>(s, i), [](lua_Integer v) { return std::to_string(v); });
         },
         {"-", "-", "-", "0", "3", "3", "42", "-", "-", "-", "-", "-", "-", "-", "-"}},
        {"double", [&](LuaStateHandle s, int i) { return shown(peek<double>(s, i), number); },
         {"-", "-", "-", "0", "3", "3.5", "42", "-", "-", "-", "-", "-", "-", "-", "-"}},
        {"text", [&](LuaStateHandle s, int i) { return shown(peek<std::string>(s, i), [](std::string t) { return t; }); },
         {"-", "-", "-", "0", "3", "3.5", "42", "4x", "-", "-", "-", "-", "-", "-", "-"}},
        {"pointer",
         [&](LuaStateHandle s, int i) {
             // Both sorts of userdata pass as pointers: a full one gives the address of its block,
             // a light one the address it was made from.
             return shown(peek<void*>(s, i), [&](void* p) {
                 return std::string(p == fullBlock ? "block" : p == &block ? "light" : "other");
             });
         },
         {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "block", "light", "-", "-"}},
        {"native function",
         [&](LuaStateHandle s, int i) {
             // A function compiled from Lua source is refused here although its Lua type is
             // function too.
             return shown(peek<NativeFunction>(s, i),
                          [](NativeFunction f) { return std::string(f == answerSeven ? "answerSeven" : "other"); });
         },
         {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "answerSeven", "-", "-", "-", "-"}},
        {"thread",
         [&](LuaStateHandle s, int i) {
             return shown(peek<LuaStateHandle>(s, i),
                          [&](LuaStateHandle t) { return std::string(t == main ? "main" : "other"); });
         },
         {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "main", "-"}},
    };
    for (const Row& row : rows) {
        // Needed before each row, because the text row turns the number slots into strings and
        // would change what a later row sees.
        fillStack(main);
        ASSERT_EQ(getTop(main), 14);
        for (int index = 1; index <= 15; ++index)
            EXPECT_EQ(row.read(main, index), row.expected[index - 1])
                << row.kind << " kind, slot " << index << " (" << slots[index - 1] << ")";
        EXPECT_EQ(getTop(main), 14) << row.kind << " kind: peek neither pushes nor pops";
    }
}

TEST(LuaValues, TextReadsConvertNumbersInPlaceAndLeaveOtherValuesAlone) {
    TestState state;
    pushNumber(state, 14);
    EXPECT_EQ(*peek<std::string>(state, -1), "14");
    EXPECT_EQ(valueTypeAt(state, -1), LuaValueType::TSTRING) << "the slot holds the string afterwards";
    newTable(state);
    // The plain reads give an empty string for a table, just as for a string that is empty. Only
    // peek, with its empty optional, tells the two apart.
    EXPECT_EQ(toStringAt(state, -1), "");
    EXPECT_EQ(toByteStringAt(state, -1), "");
    EXPECT_EQ(valueTypeAt(state, -1), LuaValueType::TTABLE);
    EXPECT_FALSE(peek<std::string>(state, -1).has_value());
}

// Text crosses as exact bytes both ways: no character-set conversion.
TEST(LuaValues, ByteStringsRoundTripExactly) {
    TestState state;
    // Eight bytes: a NUL in the middle, a lone 0xe9, the UTF-8 pair 0xc3 0xa9 and two bytes that
    // are invalid in UTF-8. A conversion in either direction would alter some of them.
    const std::string bytes("a\0b\xe9\xc3\xa9\xff\x80", 8);
    pushString(state, bytes);
    EXPECT_EQ(toByteStringAt(state, -1), bytes);
    EXPECT_EQ(toStringAt(state, -1), "a") << "toStringAt stops at the first NUL";
    setGlobal(state, "s");
    // Lua itself counts and reads the bytes: positions 4 to 6 are 0xe9, 0xc3 and 0xa9, and -1 is
    // the final 0x80.
    EXPECT_EQ(testing::run(state, "return #s, s:byte(4), s:byte(5), s:byte(6), s:byte(-1)"), "8, 233, 195, 169, 128");

    pushByteString(state, bytes);
    EXPECT_EQ(*peek<std::string>(state, -1), bytes);
    popValues(state, 1);

    // The doubled backslashes leave decimal escapes for Lua to interpret, so \233 becomes 0xe9.
    // This checks bytes made by the Lua compiler, joined to those pushed from C++.
    ASSERT_EQ(loadString(state, "return '\\0\\128\\233\\255' .. s"), 0);
    ASSERT_EQ(protectedCall(state, 0, 1, 0), 0);
    EXPECT_EQ(*peek<std::string>(state, -1), std::string("\0\x80\xe9\xff", 4) + bytes);
}

TEST(LuaValues, NativeClosureTakesItsUpvaluesFromTheStack) {
    TestState state;
    pushInteger(state, 40);
    pushInteger(state, 2);
    // Pops both integers into the closure, which leaves one slot. They come back in push order as
    // upvalues 1 and 2, and 40 + 2 gives 42.
    pushNativeClosure(state, sumUpvalues, 2);
    EXPECT_EQ(getTop(state), 1);
    EXPECT_TRUE(isNativeFunctionAt(state, 1));
    ASSERT_EQ(protectedCall(state, 0, 1, 0), 0);
    EXPECT_EQ(toIntegerAt(state, -1), 42);
}

TEST(LuaValues, ReadsOfValuesWithoutTheirType) {
    TestState state;
    pushString(state, "12abc");
    EXPECT_FALSE(isNumberAt(state, -1));
    // Conversion takes the whole string or nothing: "12abc" gives 0, not 12. As 0 is also a valid
    // value, isNumberAt is needed to tell a failed read from a real zero.
    EXPECT_EQ(toIntegerAt(state, -1), 0);
    EXPECT_EQ(toNumberAt(state, -1), 0);
    EXPECT_TRUE(toBooleanAt(state, -1));
    pushNumber(state, 0);
    EXPECT_TRUE(toBooleanAt(state, -1)) << "only nil and false are false";
    pushNil(state);
    EXPECT_FALSE(toBooleanAt(state, -1));
    // nil is none of these kinds, and the three reads answer with a null pointer instead of
    // raising an error.
    EXPECT_EQ(toUserdataAt(state, -1), nullptr);
    EXPECT_EQ(toThreadAt(state, -1), nullptr);
    EXPECT_EQ(toNativeFunctionAt(state, -1), nullptr);
    newTable(state);
    // A table has an identity pointer although it is not userdata.
    EXPECT_NE(toPointerAt(state, -1), nullptr);
}

}  // namespace
}  // namespace wendgate::lua
