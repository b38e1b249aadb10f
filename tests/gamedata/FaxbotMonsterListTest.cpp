/*
 * Checks that monster list text is cut into blocks at its tag lines and that each block becomes a
 * record of four fields in a fixed order. The splitting step is tested on bare lines, the block
 * step on its failures, and the whole parse on a fixture and on short texts. The two steps treat
 * odd input differently: stray lines are passed over in silence, while a block with a bad field
 * throws.
 */
#include "gamedata/FaxbotMonsterList.h"

#include <gtest/gtest.h>

#include "support/DataHost.h"

namespace wendgate {
namespace {

Record monster(std::string name, std::string command, std::string category, std::string description) {
    return Record{{"name", std::move(name)},
                  {"command", std::move(command)},
                  {"category", std::move(category)},
                  {"description", std::move(description)}};
}

TEST(FaxbotMonsterList, TheFixtureGivesOneRecordPerBlockWithTheRawTexts) {
    EXPECT_EQ(parseFaxbotMonsterList(testsupport::testDataFile("data-file-fixtures/faxbot.xml")),
              (std::vector<Record>{
                  monster("blooper", "blooper", "8-bit Realm", "Blooper"),
                  monster("Knob Goblin Harem Girl", "harem girl", "Cobb&apos;s Knob", "Knob Goblin Harem Girl"),
                  monster("lobsterfrogman", "lfm", "Sonofa Beach", "Lobsterfrogman")}));
    // The tag actual_name fills the key name, and the tag name fills description: a and d show
    // which is which.
    EXPECT_EQ(show(parseFaxbotMonsterList("<monsterdata>\n<actual_name>a</actual_name>\n<command>b</command>\n"
                                          "<category>c</category>\n<name>d</name>\n</monsterdata>")),
              R"([[("name","a"),("command","b"),("category","c"),("description","d")]])");
}

TEST(FaxbotMonsterList, BlocksAreCutAtWholeTagLines) {
    using Lines = std::vector<std::string_view>;
    // A second opening line starts the block afresh, so "a" is dropped, and "c" after the close
    // belongs to no block.
    EXPECT_EQ(splitMonsterData(Lines{"<monsterdata>", "a", "<monsterdata>", "b", "</monsterdata>", "c"}),
              std::vector<std::string>{"<monsterdata>b</monsterdata>"});
    // A closing line ends a piece even when no opening line came before it, so "x" comes out
    // without its opening tag.
    EXPECT_EQ(splitMonsterData(Lines{"<monsterdata>", "a", "</monsterdata>", "x", "</monsterdata>"}),
              (std::vector<std::string>{"<monsterdata>a</monsterdata>", "x</monsterdata>"}));
    // A leading blank or a trailing carriage return is enough to stop a line from counting as a
    // tag line.
    EXPECT_TRUE(splitMonsterData(Lines{" <monsterdata>", "a", "</monsterdata>\r"}).size() == 0);
    EXPECT_TRUE(parseFaxbotMonsterList("<monsterdata>\r\n<name>a</name>\r\n</monsterdata>\r\n").empty());
}

TEST(FaxbotMonsterList, AFieldThatIsNotThereOnceFailsNamingItsKey) {
    const std::string fields = "<actual_name>a</actual_name><command>b</command><category>c</category>";
    struct Case {
        std::string block;
        const char* key;
    };
    // The key in the message is the record's, not the tag's: a doubled name tag is reported as
    // description. When several fields are absent, as in the last case, the first in record order
    // is named.
    const Case cases[] = {
        {fields + "<name>d</name><name>e</name>", "description"},
        {"<actual_name>a</actual_name><command>b</command><name>d</name>", "category"},
        {"<command>b</command>", "name"},
    };
    for (const Case& c : cases) {
        try {
            parseMonsterBlock(c.block);
            ADD_FAILURE() << c.block;
        } catch (const KoL::InternalError& e) {
            EXPECT_NE(e.message().find(std::string("the field ") + c.key + " "), std::string::npos) << e.message();
        }
    }
}

}  // namespace
}  // namespace wendgate
