/*
 * Checks the JSON object that carries the character, ascension and day maps together with a turn
 * count. makeStateJSON builds it from the maps the session holds, and loadStateJSON compares a
 * stored object with the session's own name, ascension and day before it replaces those maps.
 * Loading goes from character to ascension to day, and the first mismatch ends it while keeping
 * what matched before. Each test holds known maps, makes one call, and compares the result, the
 * printed lines and the maps afterwards.
 */
#include "state/StateJson.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "support/Process.h"
#include "support/StateSession.h"

namespace wendgate {
namespace {

using KoL::JsonValue;
using KoL::StateMap;
using KoL::StateMaps;
using testsupport::StateSession;

// Member order as an independent JSON reader sees it: every object becomes
// the list of its [name, value] pairs.
std::string pairsAsPythonSeesThem(const std::string& json) {
    // The hook receives the members in text order and with duplicates, both of which a plain
    // Python dict could hide.
    auto result = testsupport::runProcess(
        {"python3", "-c",
         "import json, sys\n"
         "value = json.loads(sys.stdin.read(), object_pairs_hook=lambda pairs: [list(p) for p in pairs])\n"
         "print(json.dumps(value, separators=(',', ':')))\n"},
        json);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return result.output;
}

class StateJson : public ::testing::Test {
protected:
    StateSession s;
    // The session map supplies the name and the two numbers; its pwd entry must not turn up in the
    // object. The quote, line feed and byte E9 in the character map have to pass through two
    // layers of escaping.
    StateMaps held{{{"r", "1"}},
                   {{"character", "Tester"}, {"ascension number", "57"}, {"day", "3"}, {"pwd", "p"}},
                   {{"run automation scripts", "no"}, {"q\"", "\n\xe9"}},
                   {{"a", "1"}},
                   {}};
    void SetUp() override { s.holdState(s.currentKey(), held); }
    // The cell holds a pair of key and maps, and must not be empty when this is called.
    StateMaps maps() { return s.session().stateCell->read()->second; }
};

TEST_F(StateJson, BuildsTheObjectWithItsMembersInOrder) {
    testsupport::StdoutCapture out;
    JsonValue object = makeStateJSON(s.ref, 1234);
    EXPECT_EQ(out.finish(), "new server settings timestamp: (1234,{\"turnsplayed\":\"1234\"})\n");
    // The map text is escaped first and the JSON string second: byte E9 becomes \233 and then
    // \\233. The day is identified by ascension and day together, as 57-3.
    EXPECT_EQ(pairsAsPythonSeesThem(object.dump()),
              R"([["character",[["name","Tester"],["state","fromList [(\"q\\\"\",\"\\n\\233\"),)"
              R"((\"run automation scripts\",\"no\")]"]]],)"
              R"(["ascension",[["ascension","57"],["state","fromList [(\"a\",\"1\")]"]]],)"
              R"(["day",[["ascension-day","57-3"],["state","fromList []"]]],)"
              R"(["timestamp",[["turnsplayed","1234"]]]])"
              "\n");
    EXPECT_EQ(maps(), held);

    // Numbers are written again in decimal.
    held.session["ascension number"] = "057";
    held.session["day"] = "-1";
    s.holdState(s.currentKey(), held);
    JsonValue renumbered = makeStateJSON(s.ref, -5);
    EXPECT_EQ(renumbered.find("day")->find("ascension-day")->asString(), "57--1");
    EXPECT_EQ(renumbered.find("timestamp")->find("turnsplayed")->asString(), "-5");
}

TEST_F(StateJson, MakingNeedsTheSessionVariables) {
    for (std::string missing : {"character", "ascension number", "day"}) {
        StateMaps without = held;
        without.session.erase(missing);
        s.holdState(s.currentKey(), without);
        testsupport::StdoutCapture out;
        EXPECT_THROW(makeStateJSON(s.ref, 1), KoL::InternalError) << missing;
        // The timestamp line is printed only once the variables have been found, so a failed call
        // leaves no output.
        EXPECT_EQ(out.finish(), "");
    }
    // The whole text has to be a number; a leading 3 is not enough.
    held.session["day"] = "3x";
    s.holdState(s.currentKey(), held);
    EXPECT_THROW(makeStateJSON(s.ref, 1), KoL::InternalError);
}

TEST_F(StateJson, ReadsBackWhatItWrote) {
    // Goes through text and back, so the dump itself has to be readable by the parser.
    JsonValue object = *JsonValue::parse(makeStateJSON(s.ref, 100).dump());
    // All three maps differ from the saved ones, so the comparison at the end can hold only if
    // each was replaced. The request and session maps stay as they were.
    s.holdState(s.currentKey(), StateMaps{held.request, held.session, {{"changed", "1"}}, {}, {{"d", "1"}}});
    testsupport::StdoutCapture out;
    // A replaced character map is reported as two scopes, account and skills; the ascension and
    // day maps as one each.
    EXPECT_EQ(loadStateJSON(s.ref, object, 100),
              (std::vector<std::string>{"account", "skills", "ascension flags", "day flags"}));
    EXPECT_EQ(out.finish(), "loading character state\nloading ascension state\nloading day state\n");
    EXPECT_EQ(maps(), held);
}

// One stored object and what loading it must give. The printed lines are checked for failing calls
// too, since a line can appear before the step that throws.
struct LoadCase {
    std::string label;
    std::string stored;  // JSON text
    std::int64_t turns;
    std::vector<std::string> scopes;  // empty: the call fails
    std::string lines;
    bool character, ascension, day;  // which maps were replaced
};

TEST_F(StateJson, LoadingChecksTurnsNameAscensionAndDay) {
    const std::string character = R"("character":{"name":"Tester","state":"fromList [(\"c\",\"new\")]"})";
    const std::string ascension = R"("ascension":{"ascension":"57","state":"fromList [(\"a\",\"new\")]"})";
    const std::string day = R"("day":{"ascension-day":"57-3","state":"fromList [(\"d\",\"new\")]"})";
    // Puts the timestamp after the three maps and any extra member last; an empty timestamp text
    // leaves that member out.
    auto object = [&](const std::string& timestamp, const std::string& extra = "") {
        return "{" + character + "," + ascension + "," + day + (timestamp.empty() ? "" : "," + timestamp) + extra + "}";
    };
    const std::string at100 = R"("timestamp":{"turnsplayed":"100"})";
    const std::string all = "loading character state\nloading ascension state\nloading day state\n";
    const std::vector<std::string> four{"account", "skills", "ascension flags", "day flags"};
    const std::vector<std::string> nothing{"Nothing"};
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        // The searched text has to occur: otherwise find() gives npos and replace() throws, so a
        // misspelt case cannot pass unnoticed.
        return text.replace(text.find(from), from.size(), to);
    };

    // Stored turns of 100 are accepted for a current count of 100 or 99 and are old for 101. The
    // ascension is compared as a number, so 057 matches 57, but the day as text, so 57-03 does not
    // match 57-3. A wrong ascension still leaves the character map replaced. A map that cannot be
    // read, or a missing day, replaces nothing although the earlier lines were printed, so the new
    // maps are stored together at the end.
    const LoadCase cases[] = {
        {"equal turns", object(at100), 100, four, all, true, true, true},
        {"newer turns", object(at100), 99, four, all, true, true, true},
        {"old", object(at100), 101, nothing, "server settings are old (100,101)\n", false, false, false},
        {"no timestamp", object(""), 1, nothing, "no turnsplayed timestamp for server settings\n", false, false, false},
        {"other name", replace(object(at100), "\"Tester\"", "\"tester\""), 100, nothing, "loading character state\n",
         false, false, false},
        {"other ascension", replace(object(at100), "\"57\"", "\"58\""), 100, {"account", "skills"},
         "loading character state\nloading ascension state\n", true, false, false},
        {"ascension not a number", replace(object(at100), "\"57\"", "\"fifty\""), 100, {"account", "skills"},
         "loading character state\nloading ascension state\n", true, false, false},
        {"ascension with a leading zero", replace(object(at100), "\"57\"", "\"057\""), 100, four, all, true, true,
         true},
        {"day compared as text", replace(object(at100), "57-3", "57-03"), 100,
         {"account", "skills", "ascension flags"}, all, true, true, false},
        {"extra object of strings", object(at100, R"(,"other":{"x":"1"})"), 100, four, all, true, true, true},
        {"first of two members wins",
         "{" + character + R"(,"character":{"name":"Other","state":"x"},)" + ascension + "," + day + "," + at100 + "}",
         100, four, all, true, true, true},
        {"extra number", object(at100, R"(,"other":1)"), 100, {}, "", false, false, false},
        {"extra array", object(at100, R"(,"other":["x"])"), 100, {}, "", false, false, false},
        {"extra object with a number", object(at100, R"(,"other":{"x":1})"), 100, {}, "", false, false, false},
        {"not an object", R"(["x"])", 100, {}, "", false, false, false},
        {"turnsplayed not a number", object(R"("timestamp":{"turnsplayed":"many"})"), 100, {}, "", false, false,
         false},
        {"no turnsplayed", object(R"("timestamp":{})"), 100, {}, "", false, false, false},
        {"bad character map", replace(object(at100), R"(fromList [(\"c\",\"new\")])", "fromList ["), 100, {},
         "loading character state\n", false, false, false},
        {"bad day map", replace(object(at100), R"(fromList [(\"d\",\"new\")])", "fromList [] x"), 100, {}, all,
         false, false, false},
        {"no day member", replace(object(at100), day + ",", ""), 100, {}, all, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Earlier cases may have replaced maps, so each one starts again from the same held state.
        s.holdState(s.currentKey(), held);
        auto stored = JsonValue::parse(c.stored);
        // All texts are valid JSON, even the array, so the expected failures come from loading and
        // not from parsing.
        ASSERT_TRUE(stored.has_value());
        testsupport::StdoutCapture out;
        if (c.scopes.empty()) {
            EXPECT_ANY_THROW(loadStateJSON(s.ref, *stored, c.turns));
        } else {
            EXPECT_EQ(loadStateJSON(s.ref, *stored, c.turns), c.scopes);
        }
        EXPECT_EQ(out.finish(), c.lines);
        StateMaps now = maps();
        // Loading touches neither the request nor the session map, whatever the outcome.
        EXPECT_EQ(now.request, held.request);
        EXPECT_EQ(now.session, held.session);
        EXPECT_EQ(now.character, (c.character ? StateMap{{"c", "new"}} : held.character));
        EXPECT_EQ(now.ascension, (c.ascension ? StateMap{{"a", "new"}} : held.ascension));
        EXPECT_EQ(now.day, (c.day ? StateMap{{"d", "new"}} : held.day));
    }
}

TEST_F(StateJson, LoadingNeedsLoadedState) {
    KoL::RefType notLoaded = s.ref;
    notLoaded.stateLoaded = false;
    testsupport::StdoutCapture out;
    try {
        // The object is empty, yet the error is about the state: the loaded flag is checked before
        // the object is looked at.
        loadStateJSON(notLoaded, JsonValue::object(), 1);
        FAIL();
    } catch (const KoL::InternalError& e) {
        EXPECT_EQ(e.message(), "Invalid state while trying to read");
    }
    EXPECT_THROW(makeStateJSON(notLoaded, 1), KoL::InternalError);
    EXPECT_EQ(out.finish(), "");
}

}  // namespace
}  // namespace wendgate
