/*
 * Checks the lookup of item records by id and by name, from text in memory and from a cache file.
 * Both lookups are built from the same records, but each can be spoilt alone: the failure is held
 * back until that kind of lookup is asked for, and complete() tells beforehand whether both are
 * usable. Text that cannot be parsed at all fails on reading instead.
 */
#include "gamedata/ItemLookups.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace KoL {
namespace {

using wendgate::Record;

// The records pass through their text form, so parsing is tested along with the lookups. The path
// reads nothing here; it serves to name the source in failures.
std::shared_ptr<const ItemDataLookups> lookups(const std::vector<Record>& records) {
    return ItemDataLookups::fromText(wendgate::show(records), "cache/data/items");
}

TEST(ItemLookups, FindRecordsByExactIdAndNameTheLaterOneWinning) {
    Record seal{{"name", "seal tooth"}, {"id", "2"}};
    Record sealAgain{{"name", "seal tooth"}, {"id", "3"}, {"fullness", "1"}};
    Record negative{{"id", "-5"}, {"name", "Minus"}, {"id", "6"}};
    auto items = lookups({seal, sealAgain, negative});
    EXPECT_EQ(items->byId(2), seal);
    EXPECT_EQ(items->byId(-5), negative);
    EXPECT_EQ(items->byId(6), std::nullopt) << "the first id counts";
    EXPECT_EQ(items->byName("seal tooth"), sealAgain);
    EXPECT_EQ(items->byName("Seal tooth"), std::nullopt);
    EXPECT_EQ(items->byName("seal tooth "), std::nullopt);
    EXPECT_EQ(lookups({})->byId(1), std::nullopt);
    EXPECT_TRUE(items->complete());
}

TEST(ItemLookups, ARecordWithoutIdOrNameSpoilsOnlyItsKindOfLookup) {
    // One nameless record makes byName throw even for "b", which is present, while byId still
    // finds that same record.
    auto noName = lookups({{{"id", "1"}}, {{"name", "b"}, {"id", "2"}}});
    EXPECT_EQ(noName->byId(2), (Record{{"name", "b"}, {"id", "2"}}));
    EXPECT_THROW(noName->byName("b"), InternalError);
    EXPECT_FALSE(noName->complete());
    auto badId = lookups({{{"name", "a"}, {"id", "1.5"}}});
    EXPECT_FALSE(badId->complete());
    EXPECT_EQ(badId->byName("a"), (Record{{"name", "a"}, {"id", "1.5"}}));
    try {
        badId->byId(1);
        FAIL() << "no failure";
    } catch (const InternalError& e) {
        EXPECT_NE(e.message().find("cache/data/items"), std::string::npos);
    }
}

TEST(ItemLookups, AFileThatDoesNotReadFailsAtOnce) {
    testsupport::TempDir dir;
    wendgate::CacheDirectory cache{dir.path()};
    // No file has been written yet, and that is a UserError; a file with bad contents is an
    // InternalError.
    EXPECT_THROW(ItemDataLookups::read(cache), UserError);
    // The final line feed is the sole difference from the text written below, and it alone makes
    // the read fail.
    wendgate::writeCacheFile(cache, wendgate::itemsFile, "[[(\"name\",\"a\"),(\"id\",\"1\")]]\n");
    EXPECT_THROW(ItemDataLookups::read(cache), InternalError);
    wendgate::writeCacheFile(cache, wendgate::itemsFile, "[[(\"name\",\"a\"),(\"id\",\"1\")]]");
    EXPECT_EQ(ItemDataLookups::read(cache)->byName("a"), (Record{{"name", "a"}, {"id", "1"}}));
}

}  // namespace
}  // namespace KoL
