// The host functions a new Lua state gets at each run level, the checked
// raw functions, the values handed to scripts and parse_table_string.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "base/Json.h"
#include "base/Notation.h"
#include "lua/LuaTestState.h"
#include "scripting/BoundContext.h"
#include "scripting/CheckedFunction.h"
#include "scripting/HostFunctionEntry.h"
#include "scripting/HostFunctionRegistration.h"
#include "scripting/ParseTableString.h"
#include "scripting/ScriptEngine.h"
#include "scripting/ScriptTestHelpers.h"
#include "scripting/ScriptValues.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/ScriptSession.h"

namespace wendgate {
namespace {

using lua::testing::run;
using lua::testing::TestState;
using testing::linesOf;
using testing::successOf;
using testsupport::ScriptSession;
using testsupport::StdoutCapture;

using Names = std::vector<std::string>;

// Every function of each level in registration order.
const Names commonOrder = {
    "make_href",        "get_semirare_encounters",     "get_inventory_counts",  "get_status_info",
    "get_item_data_by_id", "get_item_data_by_name",    "get_fallback_choicespoilers", "get_pulverize_groups",
    "get_faxbot_monsterlist", "get_current_wendgate_version", "get_latest_wendgate_version",
    "wendgate_log_time_interval", "can_read_state", "parse_table_string", "get_recipes", "get_raw_charpane_text",
};
// Holds only what a level adds: its whole list is commonOrder followed by its row here. Both are
// compared as vectors, so a function registered at another place fails the test just as a missing
// one does.
const std::map<std::string, Names> levelOrder = {
    {"automate", {"set_state", "get_state", "submit_page", "async_submit_page", "get_api_itemid_info"}},
    {"intercept", {"set_state", "get_state", "submit_page", "async_submit_page", "get_api_itemid_info"}},
    {"printer", {"get_state", "reset_fight_state", "get_api_itemid_info"}},
    {"process", {"set_state", "get_state", "reset_fight_state", "get_api_itemid_info"}},
    {"whenever", {"get_character_name", "get_player_id", "set_chat_state", "get_chat_state"}},
};

// Returns the names of the host-function globals (the only userdata among
// the globals), sorted, one a line.
const char* globalsScript = R"lua(
local names = {}
for name, value in pairs(_G) do
  if type(value) == "userdata" then names[#names + 1] = name end
end
table.sort(names)
return function(t) return table.concat(names, "\n") end
)lua";

// Checks each level from two sides: hostFunctionNames must give the names in exact registration
// order, and a real run of globals.lua must find the same names among the globals. The order is
// lost in the second check, because pairs has no fixed order and the script sorts its names.
TEST(HostFunctionLevels, EachLevelHasTheCommonFunctionsThenItsOwnInOrder) {
    ScriptSession s;
    s.writeScript("globals.lua", globalsScript);
    for (const auto& [level, own] : levelOrder) {
        Names registered = hostFunctionNames(level);
        Names full = commonOrder;
        full.insert(full.end(), own.begin(), own.end());
        EXPECT_EQ(registered, full) << level;

        // A script also sees wendgate_debug_print, which hostFunctionNames does not list, so it is
        // added before sorting. For "automate" that makes 16 common names, 5 of its own and this
        // one: 22 lines.
        Names expected = registered;
        expected.push_back("wendgate_debug_print");
        std::sort(expected.begin(), expected.end());
        auto outcome = runLuaScript(level, "scripts/globals.lua", s.withoutState(), {}, "");
        // Must stay an ASSERT: the next line indexes the first result, which would not exist had
        // the run returned nothing.
        ASSERT_EQ(successOf(outcome).size(), 1u) << level;
        EXPECT_EQ(linesOf(*successOf(outcome)[0].bytes), expected) << level;
    }
}

// docs/scripts.md marks each function "yes" in the column of every level
// that has it, and describes it under a heading of its own: a function
// registered anywhere without that fails here.
TEST(HostFunctionLevels, TheScriptPageDescribesEveryFunctionAtTheLevelsThatHaveIt) {
    // The macro has to expand to a string literal, since it is joined to the path by literal
    // concatenation.
    const std::string page = testsupport::readFile(WENDGATE_SOURCE_DIR "/docs/scripts.md");
    const Names columns = {"process", "printer", "automate", "intercept", "whenever"};
    std::map<std::string, Names> documented;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("| `")) continue;
        std::vector<std::string> cells;
        // Splits a row at its bars, starting after the leading one, and trims the spaces: "| `f` |
        // yes | no |" gives "`f`", "yes" and "no". The loop relies on the row ending with a bar
        // and on each cell holding some text.
        for (std::size_t at = 1; at < line.size();) {
            std::size_t end = line.find('|', at);
            std::string cell = line.substr(at, end - at);
            cells.push_back(cell.substr(cell.find_first_not_of(' '), cell.find_last_not_of(' ') - cell.find_first_not_of(' ') + 1));
            at = end + 1;
        }
        // The page may hold other tables whose rows start with a backtick. A row counts only if it
        // has a name and one cell per level, six in all, and its first level cell reads yes or no.
        if (cells.size() != columns.size() + 1 || (cells[1] != "yes" && cells[1] != "no")) continue;
        // Cell 0 is the name, so column i is found in cell i + 1. The order of the names in
        // columns must therefore match the order of the table's columns. The name is stored
        // without its first and last character, the backticks.
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (cells[i + 1] == "yes") documented[columns[i]].push_back(cells[0].substr(1, cells[0].size() - 2));
    }

    ScriptSession s;
    s.writeScript("globals.lua", globalsScript);
    for (const auto& level : columns) {
        auto outcome = runLuaScript(level, "scripts/globals.lua", s.withoutState(), {}, "");
        ASSERT_EQ(successOf(outcome).size(), 1u) << level;
        // These names come from a running script, so wendgate_debug_print is among them and needs
        // its row and its section like the others.
        Names registered = linesOf(*successOf(outcome)[0].bytes);
        Names shown = documented[level];
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, registered) << "the " << level << " column of the table in docs/scripts.md";
        // The newlines on both sides of the searched text make the heading a whole line, so a
        // longer heading or a mention within a paragraph does not count as the section.
        for (const auto& name : registered)
            EXPECT_NE(page.find("\n### `" + name + "`\n"), std::string::npos) << name << " has no section";
    }
}

TEST(HostFunctionLevels, AnUnknownLevelGetsTheCommonFunctionsOnlyAndFails) {
    ScriptSession s;
    TestState state;
    try {
        // Level names are case-sensitive: "Process" is not "process". The common functions are
        // installed before the level is looked up, which is why parse_table_string is found in the
        // state after the exception while wendgate_debug_print is not.
        registerHostFunctions(s.ref, "Process", state);
        ADD_FAILURE() << "registered";
    } catch (const KoL::InternalError& e) {
        EXPECT_EQ(e.message(), "Invalid Lua run level: Process");
    }
    EXPECT_EQ(run(state, "return type(parse_table_string)"), "userdata");
    EXPECT_EQ(run(state, "return type(wendgate_debug_print)"), "nil");
    EXPECT_THROW(hostFunctionNames("Process"), KoL::InternalError);

    s.writeScript("any.lua", "return function(t) return '' end");
    StdoutCapture out;
    // The same failure through the engine: it reaches the caller as an exception, not as a
    // ScriptFailure, after a line in the output that names the script and the level, here empty.
    // The half-built state must not stay in the cache.
    EXPECT_THROW(runLuaScript("", "scripts/any.lua", s.ref, {}, ""), KoL::InternalError);
    EXPECT_NE(out.finish().find("log:setup lua instance: scripts/any.lua| exception: InternalError \"Invalid Lua "
                                "run level: \""),
              std::string::npos);
    EXPECT_EQ(s.cachedStates(), 0u);
}

// The kinds of entry the later host functions use, installed by hand.
TEST(HostFunctionEntries, BindTheContextAndTimeCompletedCallsOnly) {
    ScriptSession s;
    TestState state;
    BoundContext context(s.ref);
    // A function that takes a RefType first gets it from the context and not from the script, so
    // loaded() is called without arguments. A raw function returns the number of values it pushed,
    // as Lua expects of C functions.
    const std::vector<HostFunctionEntry> entries = {
        typed<std::string(std::string)>("echo", [](std::string text) { return text; }),
        typed<std::string()>("loaded", [](const KoL::RefType& ref) { return ref.stateLoaded ? "yes" : "no"; }),
        timedTyped<void(std::string)>("timed_typed",
                                      [](std::string text) {
                                          if (text == "fail") throw KoL::UserError("typed failed");
                                      }),
        raw("untimed_raw", [](const KoL::RefType&, lua::LuaStateHandle calling) {
            lua::pushString(calling, "r");
            return 1;
        }),
        timedRaw("timed_raw", [](const KoL::RefType&, lua::LuaStateHandle calling) {
            // Any argument at all makes this one fail, which lets the test call it once with
            // success and once without.
            if (lua::getTop(calling) > 0) throw KoL::UserError("raw failed");
            return 0;
        }),
    };
    for (const auto& entry : entries) entry.install(state, context, entry.name);

    StdoutCapture out;
    EXPECT_EQ(run(state, "return echo('a'), loaded(), untimed_raw()"), "a, yes, r");
    EXPECT_EQ(run(state, "timed_typed('ok') timed_raw() return 1"), "1");
    EXPECT_EQ(run(state, "return timed_typed('fail')"), "error 2: user error (typed failed)");
    EXPECT_EQ(run(state, "return timed_raw(1)"), "error 2: user error (raw failed)");
    // A wrong argument is caught before the lambda runs, yet it is printed like an exception
    // thrown inside it.
    EXPECT_EQ(run(state, "return pcall(timed_typed)"),
              "false, bad argument #1 to 'timed_typed' (string expected, got no value)");
    // Typed and raw functions report their failures alike.
    EXPECT_EQ(linesOf(out.finish()),
              (Names{"lua error in timed_typed: user error (typed failed)", "lua error in timed_raw: user error (raw failed)",
                     "lua error in timed_typed: bad argument #1 to 'timed_typed' (string expected, got no value)"}));
    // Five calls reach timed functions, but only timed_typed('ok') and timed_raw() complete, so
    // two lines are logged. The three failures and the untimed functions leave none.
    auto lines = s.logLines("lua-log.txt");
    ASSERT_EQ(lines.size(), 2u);
    // The duration differs from run to run. Characters 2 to 8 hold it and are cut out, leaving "[
    // " joined to "ms] " and the label.
    EXPECT_EQ(lines[0].substr(0, 2) + lines[0].substr(9), "[ ms] timed_typed") << lines[0];
    EXPECT_EQ(lines[1].substr(0, 2) + lines[1].substr(9), "[ ms] timed_raw") << lines[1];
}

TEST(CheckedFunctions, AFailureIsPrintedAndBecomesALuaErrorTheScriptCanCatch) {
    TestState state;
    registerCheckedFunction(state, "pair_or_fail", [](lua::LuaStateHandle calling) -> int {
        // Pushed before the possible throw on purpose: when the function fails, this value must
        // not show up among the script's results. The pcall below sees just false and the message.
        lua::pushString(calling, "partial");
        if (lua::toStringAt(calling, 1) == "fail") throw KoL::UserError("boom");
        if (lua::toStringAt(calling, 1) == "internal") throw KoL::InternalError("odd");
        lua::pushString(calling, lua::toStringAt(calling, 1));
        return 2;
    });
    StdoutCapture out;
    EXPECT_EQ(run(state, "return pair_or_fail('x')"), "partial, x");
    EXPECT_EQ(run(state, "return pcall(pair_or_fail, 'fail')"), "false, user error (boom)");
    EXPECT_EQ(run(state, "return pair_or_fail('internal')"), "error 2: InternalError \"odd\"");
    EXPECT_EQ(linesOf(out.finish()), (Names{"lua error in pair_or_fail: user error (boom)",
                                           "lua error in pair_or_fail: InternalError \"odd\""}));
}

TEST(ScriptValues, ListsPairsAndJsonBecomeLuaValues) {
    TestState state;
    pushStringArray(state, {});
    lua::setGlobal(state, "empty");
    pushStringArray(state, {"x", "y"});
    lua::setGlobal(state, "list");
    // The length is given because the value starts with a zero byte, which would end a plain
    // literal at once. The key "a" comes twice and the later pair wins, so record.a is "2".
    pushStringTable(state, {{"a", "1"}, {"b", std::string("\0\xe9", 2)}, {"a", "2"}});
    lua::setGlobal(state, "record");
    auto json = KoL::JsonValue::parse(R"([1, null, 3, {"n": 2.5, "m": 10, "nested": [true, "s"], "n": false}])");
    ASSERT_TRUE(json);
    pushJSValue(state, *json);
    lua::setGlobal(state, "json");
    // Each push leaves one value and setGlobal takes it off, so anything still on the stack here
    // was left behind by a push function.
    EXPECT_EQ(lua::getTop(state), 0);

    // A null leaves a gap instead of moving later elements up: of the four elements pairs visits
    // three, json[2] is nil and json[3] is still 3. A repeated object key keeps its last value, so
    // n is false and not 2.5. Numbers arrive as Lua numbers, as the addition shows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"return next(empty)", "nil"},
        {"return #list, list[1], list[2]", "2, x, y"},
        {"return record.a, #record.b, record.b:byte(2)", "2, 2, 233"},
        {"local n = 0 for k in pairs(json) do n = n + 1 end return n, json[2], json[3]", "3, nil, 3"},
        {"return json[4].m", "10"},
        {"return json[4].n, #json[4].nested, json[4].nested[1], json[4].nested[2]", "false, 2, true, s"},
        {"return json[1] + 1", "2"},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(run(state, source), expected) << source;

    // Deep documents fit: each level makes room for itself on the stack.
    std::string deep = std::string(500, '[') + "7" + std::string(500, ']');
    pushJSValue(state, *KoL::JsonValue::parse(deep));
    lua::setGlobal(state, "deep");
    // Steps down through the first element 500 times, so the 7 comes out only if every level was
    // built and linked to its parent.
    EXPECT_EQ(run(state, "local v = deep for i = 1, 500 do v = v[1] end return v"), "7");
}

TEST(ParseTableString, WritesOneRecordPerPairInListOrder) {
    // The input is a Haskell-style list of pairs. There \& stands for nothing and only keeps \233
    // apart from the digit 1. The output needs no such separator, because it writes three digits
    // for each escape: \2331 reads as byte 233 and then "1". Pairs with the same key stay separate
    // records.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[]", "return {  }"},
        {R"([("a","1"),("b","2")])",
         R"(return { [1] = { key = "a", value = "1" }, [2] = { key = "b", value = "2" } })"},
        {" \t[ ( \"a\" ,\n\"x\" ) ,(\"a\",\"y\")\n]",
         R"(return { [1] = { key = "a", value = "x" }, [2] = { key = "a", value = "y" } })"},
        {R"([("q\"b\\","line\nend\SOH\233\&1\DEL")])",
         R"(return { [1] = { key = "q\"b\\", value = "line\010end\001\2331\127" } })"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(parse_table_string(input), expected) << input;
}

TEST(ParseTableString, RejectsAnythingButOneWholePairList) {
    // Blanks before and inside the list are accepted, as the cases above show, but nothing may
    // follow the closing bracket, not even a newline. Rejected input gives an empty string and a
    // printed line with the input quoted, not an exception.
    const Names cases = {"[] ", "[]\n", R"([("a","b)])", R"([("a")])", "nonsense", "", R"(fromList [("a","b")])"};
    for (const auto& input : cases) {
        StdoutCapture out;
        EXPECT_EQ(parse_table_string(input), "") << input;
        EXPECT_EQ(out.finish(), "parse_table_string error: " + quoteText(input) + "\n");
    }
}

TEST(ParseTableString, TheStockInterpreterReadsBackEveryByte) {
    std::string allBytes;
    for (int code = 0; code < 256; ++code) allBytes += static_cast<char>(code);
    // The literals are split so that a hex escape does not take the digits after it: "\xe9" "1" is
    // two bytes. Byte 0x0e before H is the pair whose escape name SO and letter could be misread
    // as SOH.
    const KoL::NameValuePairs pairs = {
        {"all", allBytes},
        {"digits after escapes", "\xe9" "1\x0eH\x7f" "2\x01" "3"},
        {"quotes \" and \\ backslashes \\\"", "\\n is not a line break"},
        {"", ""},
        {"caf\xc3\xa9", "\xff\xfe"},
    };
    testsupport::TempDir dir;
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the interpreter opens it. Binary mode keeps the bytes unchanged.
        std::ofstream(dir.file("table.lua"), std::ios::binary) << parse_table_string(show(pairs));
    }
    // Needs a lua5.1 program on the machine. It writes the length before each text, so a byte lost
    // from one text and gained by the next still shows; the pair of empty strings comes out as
    // "0:0:".
    auto result = testsupport::runProcess({"lua5.1", "-e",
                                           "for _, r in ipairs(dofile('" + dir.file("table.lua") +
                                               "')) do io.write(#r.key, ':', r.key, #r.value, ':', r.value) end"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    std::string expected;
    for (const auto& [key, value] : pairs)
        expected += std::to_string(key.size()) + ":" + key + std::to_string(value.size()) + ":" + value;
    EXPECT_EQ(result.output, expected);
}

}  // namespace
}  // namespace wendgate
