#include "gamedata/Semirares.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace wendgate
