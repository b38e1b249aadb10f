#include "gamedata/PulverizeGroups.h"

#include <gtest/gtest.h>

#include "support/DataHost.h"

namespace wendgate {
namespace {

TEST(PulverizeGroups, TheUserScriptFixtureGivesOneGroupPerName) {
    // The worthless ids are 1, 2 and 3 (from 3:10); 44 stands on the closing
    // line, which is not part of the table. An entry with a blank after the
    // colon is skipped; 104:[3,1] goes to position 3 only; 007:[02] is item 7
    // of position 2; a repeated entry is kept twice.
    EXPECT_EQ(parsePulverizeGroups(testsupport::testDataFile("data-file-fixtures/67792.user.js")),
              (std::vector<PulverizeGroup>{
                  {"Twinkly", {100}}, {"Worthless", {101, 102, 101, 1, 2, 3}}, {"Hot", {7}}, {"Unused", {104}}}));
}

TEST(PulverizeGroups, EdgesOfTheTables) {
    struct Case {
        const char* what;
        std::string source;
        std::vector<PulverizeGroup> groups;
    };
    const Case cases[] = {
        {"no names", "var groupNames = [];", {}},
        {"no other tables", R"(var groupNames = ["A", "Worthless"];)", {{"A", {}}, {"Worthless", {}}}},
        {"a closing line on the first line",
         "var worthless = ({7:1});\nvar groupNames = [\"Worthless\"];",
         {{"Worthless", {}}}},
        {"two Worthless names",
         "var worthless = {\n7:1, 8:1\n});\nvar groupNames = [\"Worthless\",\"Worthless\"];",
         {{"Worthless", {7, 8}}, {"Worthless", {7, 8}}}},
        {"an entry broken across lines",
         "var groupList = {5:[\n1]\n});\nvar groupNames = [\"A\",\"B\"];",
         {{"A", {}}, {"B", {5}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsePulverizeGroups(c.source), c.groups) << c.what;
}

TEST(PulverizeGroups, MalformedGroupDataFails) {
    const char* sources[] = {
        "var groupList = {\n12:[,3]\n});\nvar groupNames = [\"A\"];",
        "var groupList = {12:[3]});",
        "var groupNames = [\"A\"];\nvar groupNames = [\"B\"];",
        "var groupList = {\n12:[99999999999]\n});\nvar groupNames = [\"A\"];",
    };
    for (const char* source : sources) {
        try {
            parsePulverizeGroups(source);
            ADD_FAILURE() << source;
        } catch (const KoL::InternalError& e) {
            EXPECT_EQ(e.message(), "Error parsing pulverize data");
        }
    }
}

TEST(PulverizeGroups, TheTextFormHasNoBlanks) {
    EXPECT_EQ(show(std::vector<PulverizeGroup>{{"A", {7, 8}}, {"B", {}}}), R"([("A",[7,8]),("B",[])])");
}

}  // namespace
}  // namespace wendgate
