// The stock lua5.1 interpreter is the reference for the library's own
// behaviour: the same snippets run through the binding and through
// `lua5.1 -e` must give the same results and error texts.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lua/HostFunctions.h"
#include "lua/LuaTestState.h"
#include "support/Process.h"

namespace wendgate::lua {
namespace {

using testing::TestState;

// Runs the snippet on standard input as the binding's loadString does (the
// chunk named by its own text) and writes the outcome in the form of
// bindingOutcome.
const char* referenceDriver = R"lua(
local source = io.read("*a")
local chunk, message = loadstring(source)
if not chunk then io.write("syntax: ", message) return end
local ok, value = pcall(chunk)
local kind = type(value)
if not ok then io.write("error: ", tostring(value))
elseif kind == "nil" or kind == "boolean" or kind == "number" or kind == "string" then io.write("ok: ", tostring(value))
else io.write("ok: ", kind) end
)lua";

// The driver goes in as the -e argument and the snippet on standard input, so the snippet needs no
// quoting. Exit code 0 is expected even of a snippet that fails, since the driver catches errors
// with loadstring and pcall and writes them as output.
std::string referenceOutcome(const std::string& snippet) {
    testsupport::ProcessResult result = testsupport::runProcess({"lua5.1", "-e", referenceDriver}, snippet);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return result.output;
}

// Must give the same text as referenceDriver, prefix included. On each path exactly one value is
// left on the stack: the syntax message, the error value or the single result asked for.
std::string bindingOutcome(LuaStateHandle state, const std::string& snippet) {
    int status = loadString(state, snippet);
    std::string outcome;
    if (status != 0) {
        // 3 is LUA_ERRSYNTAX. The check does not end the test, so the message is still compared.
        EXPECT_EQ(status, 3) << snippet;
        outcome = "syntax: " + toStringAt(state, -1);
    } else if (protectedCall(state, 0, 1, 0) != 0) {
        outcome = "error: " + testing::describeSlot(state, -1);
    } else {
        // A table, function or coroutine has to come out as its type name alone ("ok: table" for
        // "return {}"), because an address would differ between the two processes.
        outcome = "ok: " + testing::describeSlot(state, -1);
    }
    popValues(state, 1);
    return outcome;
}

TEST(ReferenceInterpreter, SnippetsGiveTheSameResultsAndErrorTexts) {
    const std::vector<std::string> snippets = {
        "return 1/3",
        "return 10/2",
        "return 2^53",
        "return 2^63",
        "return 1e15",
        "return 1e16",
        "return 0.1 + 0.2",
        "return -0.0",
        "return 1/0",
        "return -1/0",
        "return 7 % -3",
        "return 'n' .. 14.5",
        "return tostring(1e300 * 10)",
        "return math.floor(-3.5)",
        "return string.format('%5.2f|%d|%q', 3.14159, 42, 'a\\0b')",
        "return #'abc' + #{1, 2, nil, 4}",
        "return ('x'):rep(3, nil)",
        "return tonumber('0x1F') + tonumber('  12  ')",
        "return nil",
        "return 1 < 2",
        "return {}",
        "(nil)()",
        "local x; x()",
        "undefined_function()",
        "local t = {} return t.a.b",
        "return 1 + {}",
        "return 'a' < 1",
        "error('boom')",
        "error('boom', 0)",
        "error()",
        "return string.upper(nil)",
        "return string.rep()",
        "return ('x'):rep('y')",
        "return math.floor('z')",
        "return setmetatable(1, {})",
        "return (",
        "x = = 1",
        "return 'unfinished",
        "for i = 1 do end",
        "return require('no_such_module_anywhere')",
        "return select('#', pcall(error))",
        "return coroutine.resume(coroutine.create(function() error('in coroutine') end))",
        // The pattern functions are guarded (PatternDepth.h), and keep the
        // library's own results and errors.
        "return ('hello world'):gsub('o', '0')",
        "return select(3, ('key=value'):find('(%w+)=(%w+)'))",
        "return ('abc'):find(nil)",
        "return string.match('abc', '[a')",
        "return ('abc'):gsub('(', 'x')",
        "return string.gmatch()",
        "return ('a.b'):find('.', 1, true)",
    };
    TestState state;
    for (const std::string& snippet : snippets)
        EXPECT_EQ(bindingOutcome(state, snippet), referenceOutcome(snippet)) << snippet;
    EXPECT_EQ(getTop(state), 0);
}

// Numbers made in the host read back in the library's text form of numbers.
TEST(ReferenceInterpreter, PushedNumbersReadAsTheLibraryWritesThem) {
    // Lua 5.1 writes numbers with 14 significant digits, so 1/3 reads 0.33333333333333 and
    // 123456789012345678 reads 1.2345678901235e+17.
    const std::vector<double> numbers = {0.1, 1.0 / 3.0, 100.0, 3.5, -0.0, 1e15, 1e16, 123456789012345678.0,
                                         5e-324, 2.5e-10, -7.25};
    std::string script;
    TestState state;
    std::string fromBinding;
    for (double number : numbers) {
        char literal[40];
        // 17 significant digits bring a double back exactly, so the interpreter starts from the
        // same value that pushNumber gets.
        std::snprintf(literal, sizeof literal, "%.17g", number);
        script += std::string("io.write(tostring(") + literal + "), '\\n')\n";
        pushNumber(state, number);
        fromBinding += toStringAt(state, -1) + "\n";
        popValues(state, 1);
    }
    // All numbers go into one script, so a single process prints one line for each, in the order
    // of fromBinding.
    testsupport::ProcessResult reference = testsupport::runProcess({"lua5.1", "-e", script});
    ASSERT_EQ(reference.exitCode, 0) << reference.errors;
    EXPECT_EQ(fromBinding, reference.output);
}

}  // namespace
}  // namespace wendgate::lua
