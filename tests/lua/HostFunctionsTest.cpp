/*
 * Checks how C++ functions become callable from Lua scripts, and how C++ calls Lua functions back.
 * Most tests open a fresh TestState, publish functions as globals through registerHostFunction or
 * pushRawHostFunction, then run small chunks and compare the results as text. Typed functions have
 * their arguments converted and one result pushed for them, while raw ones work on the stack and
 * return a result count. The later tests follow ownership: captured shared pointers are counted to
 * see when collection, a direct "__gc" call or closing the state lets a function go. The last two
 * cover loading source text and calling Lua functions by dotted name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/Exceptions.h"
#include "lua/LuaImport.h"
#include "lua/LuaTestState.h"
#include "lua/NamedCall.h"

namespace wendgate::lua {
namespace {

using testing::run;
using testing::TestState;

// Publishes the globals that several tests call by name, so a changed name or signature here also
// changes the error texts they expect. The signatures differ on purpose in argument count,
// argument type and kind of result.
void registerSamples(LuaStateHandle state) {
    // The "+" marks where the first argument ends, so swapped, lost or merged arguments show up in
    // the result.
    registerHostFunction<std::string(std::string, std::string)>(
        state, "join", [](std::string a, std::string b) { return a + "+" + b; });
    registerHostFunction<std::string()>(state, "constant", [] { return std::string("fixed"); });
    registerHostFunction<std::string(const std::string&, std::string, std::string)>(
        state, "three", [](const std::string& a, std::string b, std::string c) { return a + b + c; });
    registerHostFunction<std::string(int)>(state, "item", [](int n) { return "item " + std::to_string(n); });
    registerHostFunction<void(std::string)>(state, "ignore", [](std::string) {});
    // Unit, like void above, reaches the script as one nil and not as an empty result list; the
    // select('#', ...) cases tell the two apart.
    registerHostFunction<Unit()>(state, "nothing", [] { return Unit{}; });
    registerHostFunction<double(double, lua_Integer)>(state, "scale",
                                                      [](double x, lua_Integer n) { return x * static_cast<double>(n); });
    registerHostFunction<bool(bool)>(state, "negate", [](bool b) { return !b; });
}

TEST(HostFunctions, TypedFunctionsReadTheirArgumentsAndPushOneResult) {
    TestState state;
    registerSamples(state);
    EXPECT_EQ(getTop(state), 0) << "registering leaves the stack as it was";
    // Conversions follow Lua's own: numbers are accepted as strings and numeric strings as
    // numbers, and surplus arguments are dropped. The case with '\0\255' needs an explicit length
    // of 3 (NUL, 0xff, "+"), because a std::string built from the bare literal would end at the
    // NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"return join('a', 'b')", "a+b"},
        {"return join('a', 'b', 'ignored', {})", "a+b"},
        {"return join(14, 2.5)", "14+2.5"},
        {"return join('\\0\\255', '')", std::string("\0\xff+", 3)},
        {"return constant(1, 2, 3)", "fixed"},
        {"return three('x', 'y', 'z')", "xyz"},
        {"return item('42')", "item 42"},
        {"return item(3.0)", "item 3"},
        {"return select('#', ignore('x'))", "1"},
        {"return ignore('x')", "nil"},
        {"return select('#', nothing())", "1"},
        {"return nothing() == nil", "true"},
        {"return scale(1.5, 4)", "6"},
        {"return negate(false)", "true"},
        {"return join(join('a', 'b'), constant())", "a+b+fixed"},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(run(state, source), expected) << source;
}

// Argument numbers count from the first value in the parentheses, not from the called userdata. An
// absent argument reads "no value" while an explicit nil reads "nil", and a string that is no
// number, such as '4x', is reported by its type.
TEST(HostFunctions, ArgumentErrorsNameTheArgumentAndTheTypes) {
    TestState state;
    registerSamples(state);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"join(nil, 'b')", "bad argument #1 to 'join' (string expected, got nil)"},
        {"join('a')", "bad argument #2 to 'join' (string expected, got no value)"},
        {"join({}, 'b')", "bad argument #1 to 'join' (string expected, got table)"},
        {"three('a', 'b', true)", "bad argument #3 to 'three' (string expected, got boolean)"},
        {"item('4x')", "bad argument #1 to 'item' (number expected, got string)"},
        {"item()", "bad argument #1 to 'item' (number expected, got no value)"},
        {"negate(0)", "bad argument #1 to 'negate' (boolean expected, got number)"},
        {"join(join, 'b')", "bad argument #1 to 'join' (string expected, got userdata)"},
    };
    for (const auto& [source, expected] : cases) {
        // Uncaught, the error ends the chunk with status 2, Lua's run-time error, which run() puts
        // in front of the message.
        EXPECT_EQ(run(state, source), "error 2: " + expected) << source;
        // Caught by the script, the message must be the same; select(2, ...) drops the false that
        // pcall returns first.
        EXPECT_EQ(run(state, "return select(2, pcall(function() " + source + " end))"), expected) << source;
    }
}

TEST(HostFunctions, ArgumentErrorStopsBeforeTheFunctionRuns) {
    TestState state;
    int runs = 0;
    // Captures the counter by reference, so the test sees each entry into the body. The results of
    // run() are ignored below because only the count matters.
    registerHostFunction<std::string(std::string)>(state, "counted", [&](std::string) {
        ++runs;
        return std::string();
    });
    run(state, "counted()");
    EXPECT_EQ(runs, 0);
    run(state, "counted('x')");
    EXPECT_EQ(runs, 1);
}

TEST(HostFunctions, ExceptionsBecomeLuaErrorsWithTheirDisplayText) {
    TestState state;
    // The return type is spelled out because the body only throws and would otherwise be deduced
    // as void. The final throw of an int covers values that do not derive from std::exception and
    // so carry no text.
    registerHostFunction<std::string(std::string)>(state, "fail", [](std::string kind) -> std::string {
        if (kind == "internal") throw KoL::InternalError("no \"such\" state");
        if (kind == "user") throw KoL::UserError("file missing");
        if (kind == "plain") throw std::runtime_error("plain failure");
        throw 5;
    });
    // Unescaped, the expected text is InternalError "no \"such\" state": the display form quotes
    // the message and escapes the quotes inside it. A UserError is wrapped in parentheses instead,
    // and a standard exception gives its bare text.
    EXPECT_EQ(run(state, "return pcall(fail, 'internal')"), "false, InternalError \"no \\\"such\\\" state\"");
    EXPECT_EQ(run(state, "return pcall(fail, 'user')"), "false, user error (file missing)");
    EXPECT_EQ(run(state, "return pcall(fail, 'plain')"), "false, plain failure");
    EXPECT_EQ(run(state, "return pcall(fail, 'other')"), "false, unknown failure");
    EXPECT_EQ(run(state, "fail('user')"), "error 2: user error (file missing)") << "nothing reaches the host caller";
}

// A raw function returns how many values from the top of the stack are its results, or -1 to raise
// the top value as a Lua error.
TEST(HostFunctions, RawFunctionsWorkOnTheStackThemselves) {
    TestState state;
    pushRawHostFunction(state, [](LuaStateHandle s) {
        int arguments = getTop(s);  // the called value is not on the stack
        pushInteger(s, arguments);
        // The test on the argument count is needed: without arguments, slot 1 already holds the
        // integer pushed just above, and reading it would give "0" and not "none".
        pushString(s, arguments > 0 ? toStringAt(s, 1) : "none");
        return 2;
    });
    setGlobal(state, "count");
    pushRawHostFunction(state, [](LuaStateHandle s) {
        pushString(s, "raw failure: " + toStringAt(s, 1));
        return -1;
    });
    setGlobal(state, "refuse");
    pushRawHostFunction(state, [](LuaStateHandle) -> int { throw KoL::InternalError("escaped"); });
    setGlobal(state, "throwing");

    // Three arguments and two pushed values make five slots, of which the returned 2 selects the
    // upper two; the arguments below them do not leak into the results.
    EXPECT_EQ(run(state, "return count('first', 2, 3)"), "3, first");
    EXPECT_EQ(run(state, "return count()"), "0, none");
    EXPECT_EQ(run(state, "return pcall(refuse, 'why')"), "false, raw failure: why");
    EXPECT_EQ(run(state, "return pcall(throwing)"), "false, InternalError \"escaped\"");
}

// Counts the references to a token captured by host functions.
struct Token {
    std::shared_ptr<int> token = std::make_shared<int>(0);
    // Leaves out the reference this struct holds itself, so 0 means that no function holding the
    // token is left.
    long liveReferences() const { return token.use_count() - 1; }
    // Each call makes a closure with its own copy of the shared pointer, so every function
    // published from it adds exactly one live reference.
    RawHostFunction function() const {
        return [t = token](LuaStateHandle s) {
            pushInteger(s, *t);
            return 1;
        };
    }
};

TEST(HostFunctions, ValuesAreUserdataSharingOneMetatable) {
    TestState state;
    for (int i = 0; i < 20; ++i)
        registerHostFunction<std::string()>(state, "f" + std::to_string(i), [i] { return std::to_string(i); });
    EXPECT_EQ(run(state, "return type(f0), f7(), f19()"), "userdata, 7, 19");
    // Compares all twenty metatables with the first, then lists the fields of that one, sorted
    // because pairs() gives no fixed order. The exact list also shows there is no "__metatable"
    // field, which would hide the real table from the getmetatable calls that other tests depend
    // on.
    EXPECT_EQ(run(state,
                  "local mt = getmetatable(f0)\n"
                  "for i = 1, 19 do if getmetatable(_G['f' .. i]) ~= mt then return 'differs at ' .. i end end\n"
                  "local fields = {}\n"
                  "for k, v in pairs(mt) do fields[#fields + 1] = k .. '=' .. type(v) end\n"
                  "table.sort(fields)\n"
                  "return table.concat(fields, ' ')"),
              "__call=function __gc=function");
}

// The registry is open to scripts through the debug library; what a script
// puts under the metatable's name must not reach the binding.
TEST(HostFunctions, TheRegistryEntryOfTheMetatableNameChangesNothing) {
    // Lives outside the loop, so each round must bring the count back to 0 or the next round's
    // check for 1 fails.
    Token token;
    for (const char* replacement : {"5", "{}", "setmetatable({}, {__call = function() return 'script' end})"}) {
        SCOPED_TRACE(replacement);
        TestState state;
        registerHostFunction<std::string(std::string)>(state, "before", [](std::string a) { return "b" + a; });
        // Replaces the entry between two registrations: "before" must keep working and "after"
        // must still get the genuine metatable. The replacements are a non-table, a table without
        // "__call" and a table whose "__call" would answer 'script'.
        run(state, std::string("debug.getregistry().HostImportedFunction = ") + replacement);
        registerHostFunction<std::string(std::string)>(state, "after", [](std::string a) { return "a" + a; });
        pushRawHostFunction(state, token.function());
        setGlobal(state, "counted");
        EXPECT_EQ(run(state, "return before('1'), after('2'), counted()"), "b1, a2, 0");
        EXPECT_EQ(run(state, "return getmetatable(before) == getmetatable(after)"), "true");
        // A return of 0 means the name is already taken in the registry. The existing value is
        // pushed even then, so it has to be popped.
        EXPECT_EQ(newMetatable(state, "HostImportedFunction"), 0) << "the script's value is left alone";
        popValues(state, 1);
        // Collection still releases what was published after the change.
        EXPECT_EQ(token.liveReferences(), 1);
        run(state, "counted = nil");
        // A finalizer runs in the cycle that finds its userdata dead, and the userdata's own
        // memory is freed only in a later cycle, so two full collections take it through both.
        collectGarbage(state, GCCONTROL::GCCOLLECT, 0);
        collectGarbage(state, GCCONTROL::GCCOLLECT, 0);
        EXPECT_EQ(token.liveReferences(), 0);
    }
}

// A script can fetch "__call" and call it with anything: that must fail as a
// Lua error, never call through a pointer that is not a host function's.
TEST(HostFunctions, CallEntryRefusesValuesThatAreNotHostFunctions) {
    TestState state;
    registerSamples(state);
    // Gives the light userdata a valid address that does not belong to any host function.
    int block = 0;
    pushLightUserdata(state, &block);
    setGlobal(state, "light");
    // Each body ends in an uncaught error. The file case catches its error first, so that the file
    // gets its own metatable back and can be closed, then raises the message again at level 0,
    // which adds no position.
    const std::vector<std::string> calls = {
        "call()",
        "call(5, 'a', 'b')",
        "call('join', 'a', 'b')",
        "call(light, 'a', 'b')",
        "call(newproxy(true), 'a', 'b')",
        "call(setmetatable({}, getmetatable(join)), 'a', 'b')",
        // A foreign userdata with a pointer-sized block and the host metatable.
        "local file = io.tmpfile(); local own = debug.getmetatable(file)\n"
        "debug.setmetatable(file, getmetatable(join))\n"
        "local ok, message = pcall(file, 'a', 'b')\n"
        "debug.setmetatable(file, own); file:close()\n"
        "error(message, 0)",
        "local fake = newproxy(true); getmetatable(fake).__call = call; return fake('a', 'b')",
    };
    for (const std::string& body : calls) {
        testing::ChunkOutcome outcome = testing::runChunk(state, "local call = getmetatable(join).__call\n" + body);
        EXPECT_EQ(outcome.status, 2) << body;
        ASSERT_EQ(outcome.values.size(), 1u) << body;
        // Only this part of the message is compared, as the rest may differ with the value that
        // was passed.
        EXPECT_NE(outcome.values[0].find("not a host function value: "), std::string::npos) << body << ": " << outcome.values[0];
    }
    // The entry takes the function itself as first argument and passes on the rest, so a genuine
    // value still works when "__call" is invoked by hand.
    EXPECT_EQ(run(state, "return getmetatable(join).__call(join, 'still', 'works')"), "still+works");
    EXPECT_EQ(run(state, "local gc = getmetatable(join).__gc; gc(5); gc(newproxy(true)); gc(); return join('a', 'b')"),
              "a+b") << "the collection entry ignores other values";
}

TEST(HostFunctions, EachReferenceIsReleasedOnceByCollection) {
    Token token;
    TestState state;
    for (const char* name : {"a", "b", "c"}) {
        pushRawHostFunction(state, token.function());
        setGlobal(state, name);
    }
    EXPECT_EQ(token.liveReferences(), 3);
    pushRawHostFunction(state, token.function());
    setGlobal(state, "a");  // the first value under "a" becomes garbage
    run(state, "b = nil");
    collectGarbage(state, GCCONTROL::GCCOLLECT, 0);
    collectGarbage(state, GCCONTROL::GCCOLLECT, 0);
    // Four functions were published; the first "a" and "b" are dead, which leaves the second "a"
    // and "c".
    EXPECT_EQ(token.liveReferences(), 2);

    // A direct call of "__gc" releases; the function then fails and its
    // later collection releases nothing more.
    EXPECT_EQ(run(state, "getmetatable(c).__gc(c); return pcall(c)"),
              "false, cannot call a host function after its release");
    EXPECT_EQ(token.liveReferences(), 1);
    // Offers "c" for release twice more, by hand and by collection. The count must stay at 1, the
    // reference held under "a", which is then called to show it still works.
    run(state, "getmetatable(c).__gc(c); c = nil");
    collectGarbage(state, GCCONTROL::GCCOLLECT, 0);
    collectGarbage(state, GCCONTROL::GCCOLLECT, 0);
    EXPECT_EQ(token.liveReferences(), 1);
    EXPECT_EQ(run(state, "return a()"), "0");

    // Closed by hand so the count can be read afterwards; close() clears the handle, so the
    // destructor does not close the state again.
    state.close();
    EXPECT_EQ(token.liveReferences(), 0);
}

TEST(HostFunctions, ClosingTheStateReleasesEveryReference) {
    Token token;
    TestState state;
    for (int i = 0; i < 10; ++i) {
        pushRawHostFunction(state, token.function());
        setGlobal(state, "f" + std::to_string(i));
    }
    registerHostFunction<std::string()>(state, "typed", [t = token.token] { return std::to_string(*t); });
    pushRawHostFunction(state, token.function());  // left on the stack
    // Puts the same userdata in a second place without copying the closures, so the count does not
    // grow: ten globals, one typed function and one value on the stack make 12.
    run(state, "kept = {f0, f1, f2}");
    EXPECT_EQ(token.liveReferences(), 12);
    state.close();
    EXPECT_EQ(token.liveReferences(), 0);
}

// A host function that calls back into Lua may lose its last reference
// there (collected, or its "__gc" called); it still runs to its end.
TEST(HostFunctions, FunctionReleasedWhileRunningFinishesSafely) {
    TestState state;
    auto text = std::make_shared<std::string>("captured text survives");
    // Runs the callback from a copy of argument 1, then reads the capture. That read comes after
    // the callback has released this function, so it works only if the running call keeps the
    // closure alive. A failed callback leaves its error on top, which -1 passes on.
    pushRawHostFunction(state, [text](LuaStateHandle s) {
        pushValueAt(s, 1);
        if (protectedCall(s, 0, 0, 0) != 0) return -1;
        pushString(s, *text);
        return 1;
    });
    setGlobal(state, "withCallback");
    // Leaves the closure as the only owner of the string; with the test still holding it, the text
    // would survive even if the closure were destroyed too early.
    text.reset();
    EXPECT_EQ(run(state,
                  "local mt = getmetatable(withCallback)\n"
                  "return withCallback(function()\n"
                  "  mt.__gc(withCallback); withCallback = nil\n"
                  "  collectgarbage(); collectgarbage()\n"
                  "end)"),
              "captured text survives");
}

TEST(HostFunctions, LoadStringCompilesTextUpToItsFirstNul) {
    TestState state;
    // Loading only compiles: 0 leaves the chunk on the stack as a function, and 3, the syntax
    // error status, leaves the message there instead. Either way one value must be popped.
    EXPECT_EQ(loadString(state, "return 1"), 0);
    EXPECT_EQ(getTop(state), 1);
    EXPECT_TRUE(isFunctionAt(state, -1));
    popValues(state, 1);
    EXPECT_EQ(loadString(state, "return ("), 3);
    EXPECT_EQ(toStringAt(state, -1), "[string \"return (\"]:1: unexpected symbol near '<eof>'");
    popValues(state, 1);
    // The length of 25 keeps the NUL and the words behind it in the string. If loading read past
    // the first 8 bytes, those words would be a syntax error.
    ASSERT_EQ(loadString(state, std::string("return 2\0 this is not Lua", 25)), 0);
    ASSERT_EQ(protectedCall(state, 0, 1, 0), 0);
    EXPECT_EQ(toIntegerAt(state, -1), 2);
}

TEST(HostFunctions, NamedCallReadsATypedResult) {
    TestState state;
    run(state, "a = {b = {c = function(x, n) return x:rep(n) end, t = function() return {} end}}");
    // The dotted name is followed through the nested tables, and the arguments after it are passed
    // in order: 'ab' repeated 3 times.
    EXPECT_EQ(callNamedFunction<std::string>(state, "a.b.c", std::string("ab"), 3), "ababab");
    EXPECT_EQ(callNamedFunction<int>(state, "math.max", 4, 9, 2), 9);
    try {
        callNamedFunction<std::string>(state, "a.b.t");
        ADD_FAILURE() << "a table is no text";
    } catch (const KoL::InternalError& e) {
        // message() gives the bare text, without the name and quotes of the display form that
        // scripts see.
        EXPECT_EQ(e.message(), "Incorrect result type (string expected, got table)");
    }
    EXPECT_THROW(callNamedFunction<int>(state, "a.missing.c"), KoL::InternalError);
    // Here x is the number 5, which has no rep method, so the error arises inside the Lua function
    // and reaches the caller as an InternalError.
    EXPECT_THROW(callNamedFunction<int>(state, "a.b.c", 5), KoL::InternalError) << "the call fails";
    // Covers the failed calls as well as the successful ones: a failed lookup, call or conversion
    // must not leave values on the stack.
    EXPECT_EQ(getTop(state), 0);
}

}  // namespace
}  // namespace wendgate::lua
