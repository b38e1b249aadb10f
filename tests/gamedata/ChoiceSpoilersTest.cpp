#include "gamedata/ChoiceSpoilers.h"

#include <gtest/gtest.h>

#include "support/DataHost.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

Record entry(std::string number, std::string spoilers) {
    return Record{{"choice number", std::move(number)}, {"spoilers", std::move(spoilers)}};
}

TEST(ChoiceSpoilers, TheUserScriptFixtureGivesTheTableLinesThatReadAsLists) {
    // Of the fixture's lines: 0123 keeps its zeros; one string gives "[]"; the
    // empty list, a blank after the colon, single quotes, two entries on one
    // line and the last entry (no comma) give nothing; lines outside the table
    // are not read.
    EXPECT_EQ(parseChoiceSpoilers(testsupport::testDataFile("data-file-fixtures/68727.user.js")),
              (std::vector<Record>{entry("2", R"(["Gain a rubber axe","Gain nothing"])"),
                                   entry("0123", R"(["Option one","Option two"])"), entry("4", "[]"),
                                   entry("8", R"(["a\\tb"])")}));
}

TEST(ChoiceSpoilers, NoTableGivesNoEntries) {
    EXPECT_TRUE(parseChoiceSpoilers("var other = {\n1:[\"a\",\"b\"],\n};").empty());
    EXPECT_TRUE(parseChoiceSpoilers("var advOptions = { 1:[\"a\",\"b\"], };").empty());
}

TEST(ChoiceSpoilers, TheReaderChecksEachEntry) {
    testsupport::TempDir dir;
    CacheDirectory cache{dir.path()};
    writeCacheFile(cache, choiceSpoilersFile,
                   show(std::vector<Record>{entry("0123", R"(["a"])"),
                                            entry("5", "[]"),
                                            {{"other", "x"}, {"spoilers", "[]"}, {"choice number", "6"}}}));
    EXPECT_EQ(readChoiceSpoilers(cache), (std::vector<ChoiceSpoilers>{{123, {"a"}}, {5, {}}, {6, {}}}));

    const Record invalid[] = {
        {{"spoilers", "[]"}},
        {{"choice number", "5"}},
        {{"choice number", "five"}, {"spoilers", "[]"}},
        {{"choice number", "5"}, {"spoilers", "[1]"}},
    };
    for (const Record& bad : invalid) {
        writeCacheFile(cache, choiceSpoilersFile, show(std::vector<Record>{entry("1", "[]"), bad}));
        try {
            readChoiceSpoilers(cache);
            ADD_FAILURE() << show(bad);
        } catch (const KoL::InternalError& e) {
            EXPECT_EQ(e.message(), "Invalid choice spoiler, id: " + show(bad));
        }
    }
}

}  // namespace
}  // namespace wendgate
