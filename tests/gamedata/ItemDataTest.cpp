/*
 * Checks how rows of the item tables become records. Item rows give an id and a name, consumable
 * rows give a lower-cased name and an amount, and the amounts are gathered into one index per
 * table. A record is then built by looking up the item's lower-cased name in each index, so both
 * sides must be lower-cased by the same Latin-1 rule.
 */
#include "gamedata/ItemData.h"

#include <gtest/gtest.h>

namespace wendgate {
namespace {

TEST(ItemData, ItemDescRowsNeedFourColumnsAndAWholeNumberId) {
    struct Case {
        MafiaRow row;
        std::optional<ItemNameRow> parsed;
    };
    // Leading zeros, leading blanks and a minus sign are accepted in the id, but anything after
    // the digits, even a blank, rejects the row. Columns past the fourth are ignored.
    const Case cases[] = {
        {{"7", "a", "b", "X"}, ItemNameRow{7, "X"}},
        {{"007", "a", "b", "X", "plural"}, ItemNameRow{7, "X"}},
        {{" 7", "a", "b", "X"}, ItemNameRow{7, "X"}},
        {{"-3", "a", "b", "X"}, ItemNameRow{-3, "X"}},
        {{"7", "a", "b"}, std::nullopt},
        {{"7 ", "a", "b", "X"}, std::nullopt},
        {{"7x", "a", "b", "X"}, std::nullopt},
        {{"", "a", "b", "X"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseItemDescRow(c.row), c.parsed) << c.row[0];
}

TEST(ItemData, ConsumableRowsGiveTheLowerCasedNameAndAWholeNumber) {
    EXPECT_EQ(parseConsumableRow({"Hell Ramen", "6", "more"}), (AmountRow{"hell ramen", 6}));
    EXPECT_EQ(parseConsumableRow({"x", "1.5"}), std::nullopt);
    EXPECT_EQ(parseConsumableRow({"x", ""}), std::nullopt);
    EXPECT_EQ(parseConsumableRow({"x"}), std::nullopt);
}

TEST(ItemData, LowerCasingCoversLatin1CapitalsButNotTheMultiplicationSign) {
    // Accented capitals move up by 0x20, so C0 becomes E0. D7 lies among them but is no letter and
    // stays, as do DF and FF.
    EXPECT_EQ(latin1Lower("AZaz09\xC0\xD6\xD7\xD8\xDE\xDF\xFF"), "azaz09\xE0\xF6\xD7\xF8\xFE\xDF\xFF");
}

TEST(ItemData, RecordsJoinTheFirstAmountOfEachTableByLowerCasedName) {
    // The first line of a table is its version line; rows that give no
    // amount are dropped.
    AmountIndex fullness = amountIndexOf("1\nX\t3\nx\t9\n# x\t5\nx\t1.5\n\xC0LA CARTE\t2\n");
    AmountIndex drunkenness = amountIndexOf("1\nx\t4");
    AmountIndex spleen = amountIndexOf("1\ny\t1\n");
    EXPECT_EQ(fullness, (AmountIndex{{"x", 3}, {"\xE0la carte", 2}}));
    EXPECT_EQ(buildItemRecord({}, {}, {}, {7, "X"}), (Record{{"name", "X"}, {"id", "7"}}));
    EXPECT_EQ(buildItemRecord(fullness, drunkenness, spleen, {7, "X"}),
              (Record{{"name", "X"}, {"id", "7"}, {"fullness", "3"}, {"drunkenness", "4"}}));
    // Only the lookup key is lower-cased; the record keeps the name as the item table spells it.
    EXPECT_EQ(buildItemRecord(fullness, {}, spleen, {-1, "\xC0la Carte"}),
              (Record{{"name", "\xC0la Carte"}, {"id", "-1"}, {"fullness", "2"}}));
}

}  // namespace
}  // namespace wendgate
