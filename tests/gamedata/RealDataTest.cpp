// The update against the real 2012 tables, served by a stand-in mirror. The
// golden files were made apart from this code, from the tables' format.

#include <gtest/gtest.h>

#include <memory>

#include "gamedata/DataFileUpdate.h"
#include "gamedata/ItemLookups.h"
#include "gamedata/Recipes.h"
#include "support/DataHost.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using testsupport::readFile;
using testsupport::testDataFile;

// Runs the whole update once for the suite, since it is the costly part, and lets each test look
// at the files and the output it left. The tests must only read from the directory, because they
// share it.
class RealData2012 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Cleared before the update so that a proxy setting in the developer's environment has no
        // influence on the requests.
        testsupport::ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
        testsupport::DataHost mirror;
        testsupport::serveGameData2012OnMirror(mirror);
        testsupport::serveFixturesOnMirror(mirror);
        dir = std::make_unique<testsupport::TempDir>();
        // Four of the five sources get an empty address, which leaves the mirror as the only host
        // named in the settings.
        DataSource none{"NONE", ""};
        DataFileUpdateSettings settings{DataSources{{"WENDGATE_UPDATE_HOST", mirror.url()}, none, none, none, none},
                                        CacheDirectory{dir->path()}};
        // The capture has to start before the update and finish after it, or the progress lines
        // would be missed.
        testsupport::StdoutCapture capture;
        updateDataFiles(settings);
        printed = capture.finish();
    }
    // Drops the directory when the suite ends; a static pointer would otherwise keep it until the
    // program exits.
    static void TearDownTestSuite() { dir.reset(); }
    static std::string cached(const std::string& name) { return readFile(dir->file(name)); }

    // Static because googletest creates a new fixture object for each test, while the suite set-up
    // runs once without one.
    static inline std::unique_ptr<testsupport::TempDir> dir;
    static inline std::string printed;
};

TEST_F(RealData2012, TheUpdatePassesTheItemCheckAndWritesTheGoldenFiles) {
    EXPECT_EQ(printed, "Downloading data files...\nData files updated.\n");
    // Compared as whole texts, so order, quoting and a stray final line feed all matter.
    EXPECT_EQ(cached("items"), testDataFile("game-data-2012/items.golden"));
    EXPECT_EQ(cached("recipes"), testDataFile("game-data-2012/recipes.golden"));
}

TEST_F(RealData2012, ItemsJoinTheAmountsByLowerCasedName) {
    auto items = KoL::ItemDataLookups::read(CacheDirectory{dir->path()});
    auto records = maybeRead<std::vector<Record>>(cached("items"));
    ASSERT_TRUE(records);
    // The exact count catches rows lost or added beyond the few names checked below.
    EXPECT_EQ(records->size(), 5595u);
    struct Case {
        std::string name;
        Record record;
    };
    const Case cases[] = {
        {"Orcish Frat House blueprints", {{"name", "Orcish Frat House blueprints"}, {"id", "2951"}}},
        // The tables write these names in lower case.
        {"Hell ramen", {{"name", "Hell ramen"}, {"id", "578"}, {"fullness", "6"}}},
        {"bottle of Definit", {{"name", "bottle of Definit"}, {"id", "1552"}, {"drunkenness", "3"}}},
        {"Mer-kin paste", {{"name", "Mer-kin paste"}, {"id", "5213"}, {"spleen", "4"}}},
        {"red drunki-bear", {{"name", "red drunki-bear"}, {"id", "5482"}, {"fullness", "4"}, {"drunkenness", "4"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(items->byName(c.name), c.record) << c.name;
        // The id is the second field of each record here; reading the number from it shows that
        // both lookups lead to the same record.
        EXPECT_EQ(items->byId(std::stoll(c.record[1].second)), c.record) << c.name;
    }
}

TEST_F(RealData2012, StillRowsGiveStillRecipes) {
    auto recipes = maybeRead<std::vector<Recipe>>(cached("recipes"));
    ASSERT_TRUE(recipes);
    EXPECT_EQ(recipes->size(), 136u);
    std::size_t stills = 0;
    // The type must be the first field of a recipe for this count to work; each comparison adds 0
    // or 1.
    for (const Recipe& recipe : *recipes)
        stills += recipe.second.at(0).second == "still";
    EXPECT_EQ(stills, 14u);
    auto definit =
        std::find_if(recipes->begin(), recipes->end(), [](const Recipe& r) { return r.first == "bottle of Definit"; });
    // Stops the test before the iterator is dereferenced if the name was not found.
    ASSERT_NE(definit, recipes->end());
    // The quotes belong to the value: an ingredient is stored in its written form, not as the bare
    // name.
    EXPECT_EQ(definit->second, (Record{{"type", "still"}, {"ingredient", "\"bottle of vodka\""}}));
}

}  // namespace
}  // namespace wendgate
