// A pattern deeper than a thread's stack can match is refused with a Lua
// error; without the guard the matcher runs the stack out and the process
// ends (the stock interpreter does so at about 200,000 repetitions).

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lua/LuaTestState.h"
#include "lua/PatternDepth.h"

namespace wendgate::lua {
namespace {

using testing::run;
using testing::TestState;

TEST(PatternDepth, CountsRepetitionsAndCapturesAsTheMatcherReadsThem) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"abc", 0},
        {"a*b+c-d?", 4},
        {"(a)(b)", 4},
        {"().", 2},
        {"%a*%d+", 2},
        {"%*%+%-%?%(%)", 0},  // escaped, literal
        {"[*+?-]", 0},        // inside a set, literal
        {"[%]*]*", 1},        // an escaped "]" does not end the set
        {"[]*]+", 1},         // nor does a "]" right after "["
        {"[^]]?", 1},
        {"%bxy*", 0},  // a balance, then a literal "*"
        {"%f[%w]a?", 1},
        {"^a*$", 1},
        {"-a", 0},  // a repetition sign with nothing before it is a character
        {"[a", 0},  // malformed: the matcher refuses it itself
    };
    for (const auto& [pattern, depth] : cases) EXPECT_EQ(patternDepth(pattern), depth) << pattern;
}

TEST(PatternDepth, TooDeepAPatternIsALuaErrorAtTheScriptsCall) {
    TestState state;
    run(state, "deep = ('a?'):rep(200000) subject = ('a'):rep(200000)");
    const std::string refusal = "pattern too complex (200000 repetitions and captures, at most 20000)";
    for (const std::string call : {"subject:find(deep)", "string.find(subject, deep)", "subject:match(deep)",
                                   "string.gmatch(subject, deep)", "subject:gsub(deep, '')"}) {
        const std::string chunk = "local ok, message = pcall(function()\n return " + call + "\n end) return message";
        EXPECT_EQ(run(state, chunk), "[string \"" + chunk.substr(0, chunk.find('\n')) + "...\"]:2: " + refusal)
            << call;
    }
    // At the bound the pattern matches as before.
    EXPECT_EQ(run(state, "local p = ('a?'):rep(20000) return select(2, (('a'):rep(20000)):find(p))"), "20000");
}

TEST(PatternDepth, LongPatternsThatAreNotDeepMatchAsBefore) {
    TestState state;
    // An escaped literal of 60,000 characters, dashes included, and a plain
    // find, whatever its pattern holds.
    run(state,
        "literal = ('a-b.'):rep(15000) escaped = literal:gsub('%p', '%%%0')\n"
        "text = 'x' .. literal .. 'y'");
    EXPECT_EQ(run(state, "return text:find(escaped)"), "2, 60001");
    EXPECT_EQ(run(state, "return select(2, text:gsub(escaped, '!'))"), "1");
    EXPECT_EQ(run(state, "local p = ('a*'):rep(30000) return (p .. 'z'):find(p, 1, true)"), "1, 60000");
}

}  // namespace
}  // namespace wendgate::lua
