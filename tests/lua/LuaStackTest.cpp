/*
 * Exercises the stack operations one by one, keeping track of the slots by hand. Many tests set up
 * a few values, apply an operation and compare the whole stack, written as text from the bottom
 * up. Where a Lua value is needed, a chunk is compiled onto the stack and a protected call
 * replaces it with its results. Statuses are Lua's numbers: 0 for success, 1 for a yield, 2 for a
 * runtime error and 3 for a syntax error.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "base/Exceptions.h"
#include "lua/HostFunctions.h"
#include "lua/LuaTestState.h"
#include "support/TempDir.h"

namespace wendgate::lua {
namespace {

using testing::describeSlot;
using testing::run;
using testing::TestState;

// The stack from the bottom, as text.
std::string stackText(LuaStateHandle state) {
    std::string text;
    for (int i = 1; i <= getTop(state); ++i) {
        LuaValueType type = valueTypeAt(state, i);
        // Strings are shown by their bytes without quotes. Any number slot becomes a string
        // through describeSlot, so a test that cares about slot types must check them before
        // calling this.
        text += (i > 1 ? " " : "") + (type == LuaValueType::TSTRING ? toByteStringAt(state, i) : describeSlot(state, i));
    }
    return text;
}

// Leaves the compiled chunk on top, not yet called. A failed assertion returns from this helper
// only; the calling test is marked as failed but goes on.
void load(LuaStateHandle state, const std::string& source) { ASSERT_EQ(loadString(state, source), 0) << source; }

TEST(LuaStack, PopValuesAndSlotMoves) {
    TestState state;
    for (const char* value : {"a", "b", "c"}) pushString(state, value);
    popValues(state, 0);
    EXPECT_EQ(stackText(state), "a b c");
    popValues(state, 2);
    EXPECT_EQ(stackText(state), "a");
    for (const char* value : {"b", "c", "d"}) pushString(state, value);
    // Moves the top value, d, down to slot 1 and shifts the others up.
    insertAt(state, 1);
    EXPECT_EQ(stackText(state), "d a b c");
    removeAt(state, 2);
    EXPECT_EQ(stackText(state), "d b c");
    // Pops the top value, c, and writes it over slot 1, so three slots become two.
    replaceAt(state, 1);
    EXPECT_EQ(stackText(state), "c b");
    pushValueAt(state, 1);
    EXPECT_EQ(stackText(state), "c b c");
    concatValues(state, 3);
    EXPECT_EQ(stackText(state), "cbc");
    // Joining zero values pushes an empty string, seen only as the trailing space in the expected
    // text.
    concatValues(state, 0);
    EXPECT_EQ(stackText(state), "cbc ");
    EXPECT_TRUE(checkStack(state, 100));
}

TEST(LuaStack, ProtectedCallWithHandlerKeepsAllResultsOrTheHandlersValue) {
    TestState state;
    // Builds the same stack for both calls: the handler in slot 1, the function in slot 2 and its
    // table argument on top. Clearing the stack first is what keeps the handler at index 1.
    auto prepare = [&](const std::string& body) {
        setTop(state, 0);
        load(state, "return function(e) return 'handled: ' .. e end");
        ASSERT_EQ(protectedCall(state, 0, 1, 0), 0);
        load(state, "return function(t) " + body + " end");
        ASSERT_EQ(protectedCall(state, 0, 1, 0), 0);
        newTable(state);
        pushString(state, "x");
        pushString(state, "first");
        // Pops the key and the value and stores t.x = "first" in the table, which lies at -3
        // beneath them.
        setTable(state, -3);
    };
    prepare("return t.x, 'second'");
    // The last argument is the handler's slot. The function and its argument give way to the
    // results, while the handler stays below them and shows as "function".
    EXPECT_EQ(protectedCall(state, 1, multipleResults, 1), 0);
    EXPECT_EQ(stackText(state), "function first second");

    prepare("error('bad ' .. t.x, 0)");
    // Level 0 keeps the position out of the message, so the handler receives "bad first" and its
    // return value becomes the single error value.
    EXPECT_EQ(protectedCall(state, 1, multipleResults, 1), 2);
    EXPECT_EQ(stackText(state), "function handled: bad first");
}

TEST(LuaStack, ProtectedCallAdjustsResultsAndNeverRaises) {
    TestState state;
    load(state, "return");
    // One result is requested, so a chunk returning none is padded with nil, and the next one,
    // returning three, is cut to its first.
    EXPECT_EQ(protectedCall(state, 0, 1, 0), 0);
    EXPECT_EQ(stackText(state), "nil");
    setTop(state, 0);

    load(state, "return 1, 2, 3");
    EXPECT_EQ(protectedCall(state, 0, 1, 0), 0);
    EXPECT_EQ(stackText(state), "1");
    setTop(state, 0);

    pushInteger(state, 5);
    EXPECT_EQ(protectedCall(state, 0, 1, 0), 2);
    EXPECT_EQ(stackText(state), "attempt to call a number value");
    setTop(state, 0);

    load(state, "local t = nil; return t.x");
    // callFunction reports the failure as a status as well, and leaves the message on the stack.
    EXPECT_EQ(callFunction(state, 0, 0), 2);
    EXPECT_EQ(stackText(state), "[string \"local t = nil; return t.x\"]:1: attempt to index local 't' (a nil value)");
}


TEST(LuaStack, GlobalsFieldsAndTables) {
    TestState state;
    getGlobal(state, "never_set");
    EXPECT_TRUE(isNilAt(state, -1));
    popValues(state, 1);
    pushString(state, "value");
    setGlobal(state, "g");
    EXPECT_EQ(getTop(state), 0);
    getGlobal(state, "g");
    EXPECT_EQ(toStringAt(state, -1), "value");
    popValues(state, 1);

    // An array the way a script returns one, read the way the script host does.
    load(state, "return {'a', 'b', n = 2, [10] = 'ten'}");
    ASSERT_EQ(protectedCall(state, 0, 1, 0), 0);
    pushInteger(state, 2);
    // The key was pushed above the table, which is why the table is at -2. getTable replaces the
    // key with the value.
    getTable(state, -2);
    EXPECT_EQ(toStringAt(state, -1), "b");
    popValues(state, 1);
    getField(state, -1, "n");
    EXPECT_EQ(toIntegerAt(state, -1), 2);
    popValues(state, 1);
    rawGetIntAt(state, -1, 10);
    EXPECT_EQ(toStringAt(state, -1), "ten");
    popValues(state, 1);
    // Only the run from key 1 counts: key 3 is nil, so neither n nor the entry at 10 adds to the
    // length.
    EXPECT_EQ(objectLength(state, -1), 2u);

    std::map<std::string, std::string> pairs;
    // A nil key starts the traversal. Each step pops the old key and pushes the next key and its
    // value, so the loop pops just the value and leaves the key for the next step.
    pushNil(state);
    while (tableNext(state, -2)) {
        std::string key = valueTypeAt(state, -2) == LuaValueType::TNUMBER
                              ? std::to_string(toIntegerAt(state, -2))  // a string read would change the key
                              : toStringAt(state, -2);
        pairs[key] = toStringAt(state, -1);
        popValues(state, 1);
    }
    // Lua promises no traversal order; collecting into a std::map makes the comparison independent
    // of it.
    EXPECT_EQ(pairs, (std::map<std::string, std::string>{{"1", "a"}, {"2", "b"}, {"10", "ten"}, {"n", "2"}}));
    EXPECT_EQ(getTop(state), 1);

    newTable(state);
    pushNil(state);
    EXPECT_FALSE(tableNext(state, -2));
    EXPECT_EQ(getTop(state), 2) << "the end pops the key and pushes nothing";

    pushString(state, "hello");
    EXPECT_EQ(objectLength(state, -1), 5u);
    // The library measures a number by its text, which it leaves in the slot.
    pushNumber(state, 12345);
    EXPECT_EQ(objectLength(state, -1), 5u);
    EXPECT_EQ(valueTypeAt(state, -1), LuaValueType::TSTRING);
    pushBoolean(state, true);
    EXPECT_EQ(objectLength(state, -1), 0u);
}

TEST(LuaStack, ComparisonsMetatablesAndUpvalues) {
    TestState state;
    load(state,
         "local mt = {__eq = function() return true end, __lt = function() return true end}\n"
         "local x = 1\n"
         "return setmetatable({}, mt), setmetatable({}, mt), function() return x end");
    ASSERT_EQ(protectedCall(state, 0, 3, 0), 0);
    // The two tables are distinct but share a metatable whose "__eq" returns true. valuesEqual
    // follows it, rawEqual does not.
    EXPECT_TRUE(valuesEqual(state, 1, 2));
    EXPECT_FALSE(rawEqual(state, 1, 2));
    EXPECT_TRUE(lessThan(state, 1, 2));
    EXPECT_TRUE(getMetatableAt(state, 1));
    EXPECT_TRUE(getMetatableAt(state, 2));
    // A successful getMetatableAt pushes the metatable, so the two on top can be compared and must
    // then be popped.
    EXPECT_TRUE(rawEqual(state, -1, -2));
    popValues(state, 2);

    EXPECT_EQ(getUpvalue(state, 3, 1), "x");
    EXPECT_EQ(toIntegerAt(state, -1), 1);
    popValues(state, 1);
    // The closure has a single upvalue. Asking for a second gives no name and pushes nothing, as
    // the unchanged top of 3 confirms.
    EXPECT_EQ(getUpvalue(state, 3, 2), std::nullopt);
    EXPECT_EQ(getTop(state), 3);
    pushInteger(state, 9);
    // Pops the 9 into x, which leaves the closure on top, ready for the call that reads it back.
    EXPECT_EQ(setUpvalue(state, 3, 1), "x");
    EXPECT_EQ(protectedCall(state, 0, 1, 0), 0);
    EXPECT_EQ(toIntegerAt(state, -1), 9);
}

TEST(LuaStack, LoadChunkTakesTheWholeTextAndDumpsRoundTrip) {
    TestState state;
    EXPECT_EQ(loadChunk(state, "return 1", "one"), 0);
    EXPECT_TRUE(isFunctionAt(state, -1));
    popValues(state, 1);
    EXPECT_EQ(loadChunk(state, "return (", "broken"), 3);
    EXPECT_EQ(toStringAt(state, -1), "[string \"broken\"]:1: unexpected symbol near '<eof>'");
    popValues(state, 1);

    // A NUL byte reaches the compiler through the reader, not through loadString.
    const std::string withNul("return [[a\0b]]", 14);
    EXPECT_EQ(loadChunk(state, withNul, "nul"), 0);
    ASSERT_EQ(protectedCall(state, 0, 1, 0), 0);
    EXPECT_EQ(toByteStringAt(state, -1), std::string("a\0b", 3));
    popValues(state, 1);
    // Up to the NUL the text is "return [[a", a long string that is never closed, hence the syntax
    // error.
    EXPECT_EQ(loadString(state, withNul), 3) << "loadString sees the text up to the NUL only";
    popValues(state, 1);

    // The source grows to more than 300 KB, and #t reveals a line lost or repeated on the way to
    // the compiler.
    std::string longSource = "local t = {}\n";
    for (int i = 0; i < 20000; ++i) longSource += "t[#t + 1] = " + std::to_string(i) + "\n";
    longSource += "return #t";
    ASSERT_EQ(loadChunk(state, longSource, "long"), 0);
    ASSERT_EQ(protectedCall(state, 0, 1, 0), 0);
    EXPECT_EQ(toIntegerAt(state, -1), 20000);
    popValues(state, 1);

    // The compiled form is arbitrary bytes; taken exactly, it loads back.
    load(state, "local a, b = ... return a .. '\\128\\0' .. b");
    std::string dump = dumpFunction(state);
    EXPECT_EQ(getTop(state), 1) << "the dumped function stays";
    // Compiled Lua chunks begin with the escape byte and "Lua".
    EXPECT_EQ(dump.substr(0, 4), "\x1bLua");
    popValues(state, 1);
    // The leading "=" tells Lua to use the rest of the chunk name as it stands.
    ASSERT_EQ(loadChunk(state, dump, "=dumped"), 0);
    pushString(state, "x");
    pushString(state, "y");
    ASSERT_EQ(protectedCall(state, 2, 1, 0), 0);
    EXPECT_EQ(toByteStringAt(state, -1), std::string("x\x80\0y", 4));
}

TEST(LuaStack, LoadFileNamesTheChunkByTheFileAndFailsInTheHost) {
    TestState state;
    testsupport::TempDir dir;
    const std::string path = dir.file("script.lua");
    // The byte 0xe9 on its own is not valid UTF-8, so getting it back unchanged shows that the
    // file is not decoded on the way.
    std::ofstream(path, std::ios::binary) << "local n = ...\nreturn n * 2, '\xe9'\n";
    ASSERT_EQ(loadFile(state, path), 0);
    pushInteger(state, 21);
    ASSERT_EQ(protectedCall(state, 1, multipleResults, 0), 0);
    EXPECT_EQ(stackText(state), "42 \xe9");
    setTop(state, 0);

    std::ofstream(path, std::ios::binary) << "error('oops')";
    ASSERT_EQ(loadFile(state, path), 0);
    EXPECT_EQ(protectedCall(state, 0, 0, 0), 2);
    EXPECT_EQ(toStringAt(state, -1), "[string \"" + path + "\"]:1: oops");
    setTop(state, 0);

    // A file that cannot be read raises a C++ exception instead of giving a status, and nothing is
    // left on the stack.
    EXPECT_THROW(loadFile(state, dir.file("missing.lua")), KoL::UserError);
    EXPECT_EQ(getTop(state), 0);
}

TEST(LuaStack, CoroutinesYieldAndResume) {
    TestState state;
    // The thread also stays as a value on the parent's stack, which keeps it from being collected
    // while it is used.
    LuaStateHandle thread = newThread(state);
    EXPECT_TRUE(isThreadAt(state, -1));
    load(state, "local a = ... local b = coroutine.yield(a + 1, 'paused') return a + b");
    // Takes the compiled function off the parent's stack, leaving only the thread value there.
    moveValues(state, thread, 1);
    EXPECT_EQ(getTop(state), 1);
    pushInteger(thread, 10);
    EXPECT_EQ(resumeCoroutine(thread, 1), 1);
    EXPECT_EQ(threadStatus(thread), 1);
    EXPECT_EQ(stackText(thread), "11 paused");
    // Clears the yielded values, so that 5 is all the next resume hands to yield. With a still 10,
    // the sum is 15.
    setTop(thread, 0);
    pushInteger(thread, 5);
    EXPECT_EQ(resumeCoroutine(thread, 1), 0);
    EXPECT_EQ(threadStatus(thread), 0);
    EXPECT_EQ(stackText(thread), "15");
}

TEST(LuaStack, CollectorControlAndNativeCalls) {
    TestState state;
    EXPECT_GT(collectGarbage(state, GCCONTROL::GCCOUNT, 0), 0);
    EXPECT_EQ(collectGarbage(state, GCCONTROL::GCCOLLECT, 0), 0);
    int previous = collectGarbage(state, GCCONTROL::GCSETPAUSE, 150);
    // Setting the pause returns the previous one, so restoring it also proves that 150 had taken
    // effect.
    EXPECT_EQ(collectGarbage(state, GCCONTROL::GCSETPAUSE, previous), 150);

    registerNativeFunction(state, "answer", [](lua_State* s) {
        pushInteger(s, 42);
        return 1;
    });
    EXPECT_EQ(run(state, "return answer()"), "42");

    int seen = 0;
    // The pointer reaches the function as a userdata in slot 1. Writing 7 through it is how a
    // result gets out, since returned values are discarded.
    EXPECT_EQ(protectedNativeCall(
                  state,
                  [](lua_State* s) {
                      *static_cast<int*>(toUserdataAt(s, 1)) = 7;
                      pushString(s, "dropped");
                      return 1;
                  },
                  &seen),
              0);
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(getTop(state), 0) << "nothing is left on success";
}

}  // namespace
}  // namespace wendgate::lua
