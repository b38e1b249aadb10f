#include "gamedata/Semirares.h"

#include <gtest/gtest.h>

#include <random>

#include "base/Regex.h"
#include "support/DataHost.h"

namespace wendgate {
namespace {

TEST(Semirares, TheMainSourceFixtureGivesItsMarkedNamesInLineOrder) {
    EXPECT_EQ(parseSemirares(testsupport::testDataFile("data-file-fixtures/KoLmafia.java")),
              (std::vector<std::string>{"Le Chauve-Souris du Parfum", "All The Rave", "Bad ASCII Art",
                                        "Yo Ho Ho and a Bottle of Whatever", R"(The \"Fun\" House)", "All The Rave"}));
}

TEST(Semirares, BlanksAreAllowedOnlyWhereTheMarkerAllowsThem) {
    struct Case {
        std::string line;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {R"({   "a",   SEMIRARE   },)", {"a"}},
        {R"({ "a" , SEMIRARE },)", {}},
        {R"({ "a", SEMIRARE}, { "b", SEMIRARE },)", {R"(a", SEMIRARE}, { "b)"}},
        {R"({ "a", STOP },)", {}},
        {"{ \"a\", SEMIRARE }\r", {"a"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseSemirares(c.line), c.names) << c.line;
    // The escapes of the source stay as they are and are escaped again when written.
    EXPECT_EQ(show(parseSemirares(R"({ "x\"y", SEMIRARE })")), R"(["x\\\"y"])");
}

// The expression "{ *\"(.*)\", *SEMIRARE *}" through the regular-expression
// matcher, as a reference. Its opening brace is a plain character; written
// bare at the start of a pattern the matcher would drop it (and take lines
// without a brace), so it stands in brackets here.
std::vector<std::string> byExpression(std::string_view line) {
    std::vector<std::string> names;
    for (auto& groups : KoL::matchGroups("[{] *\"(.*)\", *SEMIRARE *}", line)) names.push_back(groups.at(0));
    return names;
}

TEST(Semirares, EachLineGivesWhatTheExpressionTakesFromIt) {
    // Lines of the pieces the expression cares about, in every order: its
    // braces, quotes, commas, blanks and markers, cut ones among them.
    const char* const pieces[] = {"{", "}", "\"", ",", " ", "  ", "SEMIRARE", "SEMI", "RARE", "x", "\\", "\", SEMIRARE }"};
    std::mt19937 random(20120902);
    std::size_t matched = 0;
    for (int n = 0; n < 50000; ++n) {
        std::string line;
        for (auto count = random() % 14; count > 0; --count) line += pieces[random() % std::size(pieces)];
        std::vector<std::string> expected = byExpression(line);
        ASSERT_LE(expected.size(), 1u) << line;
        matched += expected.size();
        ASSERT_EQ(parseSemirares(line), expected) << line;
    }
    EXPECT_GT(matched, 500u);

    // A long line (the expression took seconds on one of 80 KB).
    std::string longLine;
    for (int n = 0; n < 2000; ++n) longLine += "{ \"name " + std::to_string(n) + "\", SEMIRARE }, ";
    std::vector<std::string> names = parseSemirares(longLine);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], longLine.substr(3, longLine.rfind("\", SEMIRARE") - 3));
}

}  // namespace
}  // namespace wendgate
