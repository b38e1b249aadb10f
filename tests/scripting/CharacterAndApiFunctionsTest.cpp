// The character, version, diagnostic and game API functions, against a
// stand-in game that answers api.php, the chat command and the character
// pane.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kol/Command.h"
#include "scripting/HostTestSession.h"
#include "scripting/ScriptTestHelpers.h"
#include "support/DataHost.h"
#include "support/Files.h"
#include "support/Process.h"

namespace wendgate {
namespace {

using lua::testing::run;
using testing::HostTestSession;
using testing::LevelState;
using testing::logLabels;
using testing::RecordedLoad;
using testsupport::ScopedEnv;
using testsupport::StdoutCapture;

using Lines = std::vector<std::string>;

// The address without its id, which the tests append. It must match the request to the letter, or
// standInGame falls back to its plain page.
const std::string itemQuery = "/api.php?what=item&for=wendgate+3.0-beta-5+by+Brannock&format=json&id=";

// Answers with "page of" and the address unless one of the conditions below replaces that text, so
// a test can read off the page which address was loaded.
KoL::PageFetchResult standInGame(const RecordedLoad& load) {
    std::string page = "page of " + load.uri;
    if (load.uri == itemQuery + "25") page = R"({"name":"spade","id":"25","power":7.5,"tags":["a",null,"c"]})";
    if (load.uri == itemQuery + "0") page = "not json";
    // Any chat command is taken for a name look-up. The search minds capitals: "Unknown" holds
    // "known" but not "Known", so it gets the answer that nobody was found.
    if (load.uri.find("/submitnewchat.php?") == 0)
        page = load.uri.find("Known") != std::string::npos
                   ? "<a target=mainpane href=\"showplayer.php?who=1234\">Known</a>"
                   : "<font color=green>Unknown could not be found.</font>";
    return {false, page, KoL::mkUri(load.uri)};
}

TEST(ApiFunctions, GiveTheStatusTheInventoryAndItemInfoAsTables) {
    HostTestSession s;
    s.game = standInGame;
    // The status and inventory functions read this text and load nothing, as the list of server
    // loads below shows.
    s.state.setStatusText(R"({"status":{"name":"Tester","ascensions":"11","daysthisrun":"3",)"
                          R"("turnsplayed":"100","pwd":"0123abcd","flags":{"x":true}},)"
                          R"("inventory":{"25":3,"7":12}})");
    LevelState state(s.ref, "printer");
    // Inventory names turn into number keys, so t[25] is 3 while t['25'] is nil. A null in an
    // array leaves a gap: tags[2] is nil and "c" stays at 3. An id that is neither number nor
    // string gives no result at all, which select('#') shows as 0 rather than one nil.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"local t = get_status_info('ignored') return t.name, t.turnsplayed, t.flags.x", "Tester, 100, true"},
        {"local t = get_inventory_counts() local n = 0 for k, v in pairs(t) do n = n + 1 "
         "assert(type(k) == 'number' and type(v) == 'number') end return n, t[25], t[7], t['25']",
         "2, 3, 12, nil"},
        {"local t = get_api_itemid_info(25) return t.name, t.power, t.tags[1], t.tags[2], t.tags[3]",
         "spade, 7.5, a, nil, c"},
        {"return get_api_itemid_info('25').id", "25"},
        {"return select('#', get_api_itemid_info()), select('#', get_api_itemid_info(nil)), "
         "select('#', get_api_itemid_info({})), select('#', get_api_itemid_info(true))",
         "0, 0, 0, 0"},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(run(state, source), expected) << source;

    // Of the six item calls in the cases, just those with 25 and '25' reach the server; the four
    // without a usable id load nothing.
    std::vector<std::string> asked;
    for (const auto& load : s.serverLoads()) asked.push_back(load.uri);
    EXPECT_EQ(asked, (Lines{itemQuery + "25", itemQuery + "25"})) << "item info is asked on every call, ids only";
    // Calls that return nothing are logged too: one status, one inventory and six item calls make
    // eight labels. Reading the log also empties it, which the check for an empty log further down
    // relies on.
    EXPECT_EQ(logLabels(s.luaLog()), (Lines{"get_status_info", "get_inventory_counts", "get_api_itemid_info",
                                         "get_api_itemid_info", "get_api_itemid_info", "get_api_itemid_info",
                                         "get_api_itemid_info", "get_api_itemid_info"}));

    // A string that is no number asks for item 0, whose answer is no JSON.
    std::string result;
    {
        // The capture has a block of its own, so it has ended before the second capture below
        // begins.
        StdoutCapture out;
        result = run(state, "return get_api_itemid_info('spade')");
        EXPECT_NE(out.finish().find("API item returned:\n  ===\n\nnot json\n\n  ===\n\n"), std::string::npos);
    }
    // The parse failure is raised as an error in the script, and run gives an uncaught one as text
    // with this beginning.
    EXPECT_EQ(result.substr(0, 8), "error 2:");
    EXPECT_EQ(s.serverLoads().back().uri, itemQuery + "0");
    EXPECT_TRUE(s.luaLog().empty()) << "a failed call writes no line";

    // One inventory name that is no number fails the whole call instead of being left out.
    s.state.setStatusText(R"({"status":{"name":"Tester"},"inventory":{"x":1}})");
    StdoutCapture out;
    EXPECT_EQ(run(state, "return pcall(get_inventory_counts)").substr(0, 6), "false,");
    // The same text still serves get_status_info. With a single entry in the table, next has just
    // one pair to give, so order plays no part.
    EXPECT_EQ(run(state, "return next(get_status_info())"), "name, Tester");
    s.state.setStatusText(R"({"status":{},"inventory":{}})");
    // An empty inventory is an empty table and no failure.
    EXPECT_EQ(run(state, "return next(get_inventory_counts())"), "nil");
    out.finish();
}

TEST(CharacterFunctions, NameIdsCharpaneRecipesAndVersions) {
    HostTestSession s;
    s.game = standInGame;
    std::filesystem::create_directories("cache/data");
    const std::string recipes = R"([("Mojito",[("type","cocktailcrafting"),("ingredients","[(1,\"lime\")]")])])";
    // The unnamed stream closes at the end of this statement, so the file is complete before a
    // script reads it. Binary mode keeps the bytes unchanged for the comparison.
    std::ofstream("cache/data/recipes", std::ios::binary) << recipes;
    testsupport::DataHost updateHost;
    // The blanks and the line end are there to be trimmed: the script has to see "v3.1".
    updateHost.serve("/wendgate/latest-version", " v3.1 \n");
    // Needs the host's address, so it comes after the host is up; the setting ends with the test.
    ScopedEnv host("WENDGATE_UPDATE_HOST", updateHost.url().c_str());
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);

    LevelState chat(s.ref, "whenever");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"get_character_name()", "Tester"},
        {"get_player_id('Known')", "1234"},
        {"get_player_id('Unknown')", "-1"},
        {"get_raw_charpane_text()", "page of /charpane.php"},
        {"get_recipes()", recipes},
        {"get_current_wendgate_version()", "v3.0-beta-5"},
        {"get_latest_wendgate_version()", "v3.1"},
    };
    for (const auto& [call, expected] : cases) EXPECT_EQ(run(chat, "return " + call), expected) << call;
    // The first case takes the name from the state without a load, so the first address is that of
    // the look-up for 'Known'.
    EXPECT_EQ(s.serverLoads()[0].uri, "/submitnewchat.php?pwd=0123abcd&graf=/whois+Known");
    // Among the seven calls, get_recipes alone writes a line to the Lua log.
    EXPECT_EQ(logLabels(s.luaLog()), (Lines{"get_recipes"}));

    // Versions need no loaded state.
    KoL::RefType early = s.ref;
    // Set in a copy, so the session's own context stays loaded.
    early.stateLoaded = false;
    LevelState automate(early, "automate");
    EXPECT_EQ(run(automate, "return get_current_wendgate_version(), get_latest_wendgate_version()"),
              "v3.0-beta-5, v3.1");

    // The recipes were read successfully before, so a failure now shows that the file is read on
    // each call.
    std::filesystem::remove("cache/data/recipes");
    EXPECT_EQ(run(automate, "return pcall(get_recipes)").substr(0, 6), "false,");
    EXPECT_TRUE(s.luaLog().empty()) << "a failed get_recipes writes no line";
}

TEST(CharacterFunctions, LogTimeIntervalTimesTheFunctionAndPassesItsResultsOrError) {
    HostTestSession s;
    LevelState state(s.ref, "process");
    // The trailing nil has to survive, so the results are passed on by count and not up to the
    // first nil.
    EXPECT_EQ(run(state, "return wendgate_log_time_interval('three', function() return 1, 'two', nil end)"),
              "1, two, nil");
    std::string failed;
    std::string printed;
    {
        StdoutCapture out;
        // Level 0 keeps Lua from putting the script position in front of the message, so the text
        // can be compared exactly.
        failed = run(state, "return wendgate_log_time_interval('boom', function() error('it broke', 0) end)");
        // This call and the next are refused before any timing starts, so they add no lines to the
        // timing log.
        EXPECT_EQ(run(state, "return pcall(wendgate_log_time_interval, 'x')"),
                  "false, user error (Not enough parameters to wendgate_log_time_interval)");
        EXPECT_EQ(run(state, "return pcall(wendgate_log_time_interval, {}, print)"),
                  "false, user error (Wrong parameters to wendgate_log_time_interval)");
        EXPECT_EQ(run(state, "return wendgate_log_time_interval('extra', function() return 'r' end, 'ignored')"),
                  "r");
        // A second argument that is no function is found out when it is called, inside the timed
        // step, so this call has its two lines as well.
        EXPECT_EQ(run(state, "return wendgate_log_time_interval('not callable', 5)").substr(0, 8), "error 2:");
        // An error value that is a table cannot be passed on as a message, so its contents are
        // written out as text.
        EXPECT_EQ(run(state, "return pcall(wendgate_log_time_interval, 'table', function() error({code = 42}) end)"),
                  "false, user error (a table: [(\"code\",42)])");
        printed = out.finish();
    }
    EXPECT_EQ(failed, "error 2: user error (it broke)");
    EXPECT_NE(printed.find("lua error in wendgate_log_time_interval: user error (it broke)\n"), std::string::npos);

    Lines timing = s.scripts.logLines("timing-log.txt");
    std::vector<std::string> intervals;
    for (const auto& line : timing)
        if (line.find("lua:") != std::string::npos) intervals.push_back(line);
    // The five are three, boom, extra, not callable and table; the two refused calls are absent.
    ASSERT_EQ(intervals.size(), 10u) << "a start and an end line for each of five calls";
    EXPECT_NE(intervals[0].find(">] lua:three"), std::string::npos) << intervals[0];
    EXPECT_NE(intervals[1].find("<] lua:three ("), std::string::npos) << intervals[1];
    // Two lines a call put the lines of boom at 2 and 3.
    EXPECT_NE(intervals[3].find("<] lua:boom ("), std::string::npos) << "the end line comes before the failure";
}

}  // namespace
}  // namespace wendgate
