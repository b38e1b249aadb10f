/*
 * Feeds status texts of many shapes through sqlite into readLogRows and checks the records kept,
 * the rows left out and what is printed. Rows meet one of four fates: a record, an omission with
 * two printed lines, a silent omission, or an exception that ends the whole read. The tests go
 * through readAll, which opens the log, runs the query and captures the output, except for the
 * last one, which calls the member readers directly on a parsed status. The texts shared by the
 * tests stand at the top and are joined into whole statuses with statusWith.
 */
#include "state/LogRowReader.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "base/Notation.h"
#include "state/LogFixture.h"
#include "state/SqliteFile.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using logfixture::Row;
using logfixture::statusWith;

// A list of members without a comma at either end, so the joining code has to add the commas
// around it.
const std::string stats = R"("rawmuscle":5,"rawmysticality":6,"rawmoxie":7)";
const std::string lastadv = R"("lastadv":{"name":"The Haunted Pantry","container":"Spookyraven Manor"})";
// Built from the two texts above and must stay below them, since objects at namespace scope in one
// file are initialized in the order of their definitions. Its 13 turns become a turn after of 14.
const std::string plainAfter = statusWith(R"("turnsthisrun":13,)" + stats + "," + lastadv);
// The member name that hasTrailEffect looks for inside "effects".
const std::string trail = "91635be2834f8a07c8ff9e3b47d2e43a";

// Reads every row of the log at the path as the report does, starting from
// the given records; what was printed goes to `printed`.
LogPageloads readAll(const std::string& path, std::string& printed, LogPageloads start = {}) {
    // The handle is declared before the statement, so the statement is finalized first and the
    // database closed after it.
    SqliteHandle db = openSqliteFile(path, SQLITE_OPEN_READONLY);
    // The contents line of a bad row lists its values in this column order.
    SqliteStatement rows = prepareStatement(
        db.get(), "SELECT idx, requestedurl, retrievedurl, statusbefore, statusafter FROM pageloads;");
    testsupport::StdoutCapture out;
    // The output is handed over on both ways out, so a test can check what was printed even when
    // the read throws. The bare throw keeps the exception's type for EXPECT_THROW.
    try {
        auto records = readLogRows(rows.get(), std::move(start));
        printed = out.finish();
        return records;
    } catch (...) {
        printed = out.finish();
        throw;
    }
}

// Values as the record holds them: both turns are one above the "turnsthisrun" of their status,
// the day is taken as it stands.
struct Expected {
    std::int64_t turnBefore, turnAfter, day;
    bool trailBefore = false;
};

// What each status variant gives: a record, a row left out with its two
// lines ("lines"), or left out silently ("silent").
struct Case {
    std::string before;  // members of the before-status
    std::string after;   // the whole after-status text
    // An empty record with `lines` false means the row is left out silently.
    std::optional<Expected> record;
    bool lines = false;
};

TEST(LogRowReader, ReadsEachStatusVariantAsTheReportNeedsIt) {
    // Ends in a comma, unlike `stats`, so it can stand in front of further members but not last.
    const std::string days = R"("daysthisrun":2,)";
    // Worked numbers: 12.4 rounds to 12 and gives turn 13, 13.5 rounds to 14 and gives 15, 12.5
    // goes to the even 12 and gives 13. A null counts as 0, hence turn 1 and day 0. A freedralph
    // of 1, as number or text, drops the row silently, while 0, null and true keep it. The
    // rollover supplies the day when "daysthisrun" is absent or a boolean; with neither, the row
    // is left out with its lines. Of two "turnsthisrun" members the first wins, 12 over 99.
    const std::vector<Case> cases = {
        // numbers, as texts, as fractions (halves to the even integer), null
        {R"("turnsthisrun":12,)" + days + stats, plainAfter, Expected{13, 14, 2}},
        {R"("turnsthisrun":"12","daysthisrun":" 2","rawmuscle":"5","rawmysticality":"6","rawmoxie":"007")",
         plainAfter, Expected{13, 14, 2}},
        {R"("turnsthisrun":12.4,)" + days + stats,
         statusWith(R"("turnsthisrun":13.5,)" + stats + "," + lastadv), Expected{13, 15, 2}},
        {R"("turnsthisrun":12.5,"daysthisrun":2.5,)" + stats, plainAfter, Expected{13, 14, 2}},
        {R"("turnsthisrun":null,"daysthisrun":null,)" + stats, plainAfter, Expected{1, 14, 0}},
        // booleans and texts that are no integer leave the row out
        {R"("turnsthisrun":true,)" + days + stats, plainAfter, std::nullopt, true},
        {R"("turnsthisrun":"12a",)" + days + stats, plainAfter, std::nullopt, true},
        // the freedralph cases
        {R"("freedralph":1,"turnsthisrun":12,)" + days + stats, plainAfter, std::nullopt},
        {R"("freedralph":"1","turnsthisrun":12,)" + days + stats, plainAfter, std::nullopt},
        {R"("freedralph":0,"turnsthisrun":12,)" + days + stats, plainAfter, Expected{13, 14, 2}},
        {R"("freedralph":null,"turnsthisrun":12,)" + days + stats, plainAfter, Expected{13, 14, 2}},
        {R"("freedralph":true,"turnsthisrun":12,)" + days + stats, plainAfter, Expected{13, 14, 2}},
        // the rollover fallback
        {R"("turnsthisrun":12,"rollover":40,)" + stats, plainAfter, Expected{13, 14, 40}},
        {R"("turnsthisrun":12,"daysthisrun":true,"rollover":"41",)" + stats, plainAfter, Expected{13, 14, 41}},
        {R"("turnsthisrun":12,)" + stats, plainAfter, std::nullopt, true},
        // the last adventure and the stats
        {R"("turnsthisrun":12,)" + days + stats, statusWith(R"("turnsthisrun":13,)" + stats), std::nullopt, true},
        {R"("turnsthisrun":12,)" + days + stats,
         statusWith(R"("turnsthisrun":13,)" + stats + R"(,"lastadv":["x"])"), std::nullopt, true},
        {R"("turnsthisrun":12,)" + days + stats,
         statusWith(R"("turnsthisrun":13,)" + stats + R"(,"lastadv":{"name":3,"container":"c"})"), std::nullopt,
         true},
        {R"("turnsthisrun":12,)" + days + stats,
         statusWith(R"("turnsthisrun":13,"rawmuscle":5,"rawmysticality":6,)" + lastadv), std::nullopt, true},
        // the tracked effect, and the first of two members of one name
        {R"("turnsthisrun":12,)" + days + stats + R"(,"effects":{")" + trail + R"(":["Trail",1]})", plainAfter,
         Expected{13, 14, 2, true}},
        {R"("turnsthisrun":12,)" + days + stats + R"(,"effects":[])", plainAfter, Expected{13, 14, 2}},
        {R"("turnsthisrun":12,)" + days + stats + R"(,"effects":{"other":1},"turnsthisrun":99)", plainAfter,
         Expected{13, 14, 2}},
    };
    testsupport::TempDir dir;
    std::vector<Row> rows;
    // Case i becomes row i + 1, so the cases' order fixes the idx values checked below.
    for (const auto& c : cases) rows.push_back(Row{.statusbefore = statusWith(c.before), .statusafter = c.after});
    // A requested URL that is no URI reference leaves its row out too.
    rows.push_back(Row{.requestedurl = "http://[bad", .statusbefore = statusWith(R"("turnsthisrun":1,)" + days + stats),
                       .statusafter = plainAfter});
    logfixture::createLog(dir.file("log.sqlite3"), rows);

    std::string printed;
    LogPageloads records = readAll(dir.file("log.sqlite3"), printed);

    // Records have no gaps for rows left out, so `next` moves on just for cases that expect one;
    // the logidx check then proves that the record belongs to this case.
    std::size_t next = 0;
    std::string expectedLines;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string idx = std::to_string(i + 1);
        if (cases[i].lines) expectedLines += "Error parsing row: \"" + idx + "\"";
        if (!cases[i].record) continue;
        // Stops the test before the index would run past the end when a record is missing.
        ASSERT_LT(next, records.size()) << "case " << idx;
        const LogPageload& r = records[next++];
        EXPECT_EQ(r.logidx, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(r.turn_before, cases[i].record->turnBefore) << "case " << idx;
        EXPECT_EQ(r.turn_after, cases[i].record->turnAfter) << "case " << idx;
        EXPECT_EQ(r.ascensionday, cases[i].record->day) << "case " << idx;
        EXPECT_EQ(r.trail_before, cases[i].record->trailBefore) << "case " << idx;
        // None of the after-statuses of the kept rows has an "effects" member.
        EXPECT_FALSE(r.trail_after);
        // The case with stats written as texts must give the same numbers: "007" reads as 7.
        EXPECT_EQ(r.stats_before, (RawStats{5, 6, 7})) << "case " << idx;
        EXPECT_EQ(r.stats_after, (RawStats{5, 6, 7}));
        EXPECT_EQ(r.zonename, "The Haunted Pantry");
        EXPECT_EQ(r.zonecontainer, "Spookyraven Manor");
        EXPECT_EQ(r.uri.toString(), "/adventure.php?snarfblat=15");
        EXPECT_EQ(r.effuri.path, "/fight.php");
    }
    // Catches a surplus record, such as one made from a row that should have been left out.
    EXPECT_EQ(next, records.size());
    expectedLines += "Error parsing row: \"" + std::to_string(cases.size() + 1) + "\"";

    // Each left-out row printed its two lines; the silent ones nothing.
    std::string errorLines;
    std::size_t contentsLines = 0;
    // The search text is 20 characters long, so at + 20 is the first digit of the idx and the next
    // quote closes it. What is cut out has the same form as the pieces of expectedLines. The ++at
    // keeps the search from finding the same place again.
    for (std::size_t at = 0; (at = printed.find("Error parsing row: \"", at)) != std::string::npos; ++at) {
        errorLines += printed.substr(at, printed.find('"', at + 20) + 1 - at);
        std::size_t lineEnd = printed.find('\n', at);
        // The second line must follow directly on the first; 12 is the length of the prefix
        // compared.
        if (printed.compare(lineEnd + 1, 12, "  contents: ") == 0) ++contentsLines;
    }
    EXPECT_EQ(errorLines, expectedLines) << printed;
    std::size_t withLines = 1;  // the bad URI
    for (const auto& c : cases) withLines += c.lines ? 1 : 0;
    EXPECT_EQ(contentsLines, withLines) << printed;
}

TEST(LogRowReader, ABadRowIsLeftOutWithItsTwoLinesAndTheNextRowsAreRead) {
    testsupport::TempDir dir;
    // A log of an earlier version holds the form token; the console never shows it.
    const std::string before = statusWith(R"("pwd":"0123abcd","turnsthisrun":12,"daysthisrun":1,)" + stats);
    std::string shownBefore = before;
    // Replaces the 8 characters of the token and leaves the quotes around them, so the console
    // text is expected to read "pwd":"***".
    shownBefore.replace(shownBefore.find("0123abcd"), 8, "***");
    // Without "lastadv" the second row is bad, while the good rows on both sides show that reading
    // goes on.
    const std::string noLastadv = statusWith(R"("turnsthisrun":13,)" + stats);
    logfixture::createLog(dir.file("log.sqlite3"),
                          {Row{.statusbefore = before, .statusafter = plainAfter},
                           Row{.retrievedurl = "/fight.php?ireallymeanit=1",
                               .statusbefore = before,
                               .statusafter = noLastadv},
                           Row{.statusbefore = before, .statusafter = plainAfter}});
    std::string printed;
    LogPageload earlier;
    earlier.logidx = 99;
    LogPageloads records = readAll(dir.file("log.sqlite3"), printed, {earlier});
    ASSERT_EQ(records.size(), 3u);
    // Kept rows follow the records passed in, in the order the rows came.
    EXPECT_EQ(records[0].logidx, 99);
    EXPECT_EQ(records[1].logidx, 1);
    EXPECT_EQ(records[2].logidx, 3);
    // The whole output is compared, so rows 1 and 3 must print nothing. The idx appears as a text,
    // and each status is quoted once more as a string inside the array.
    EXPECT_EQ(printed,
              "Error parsing row: \"2\": user error (member \"lastadv\" of the status after is not an object)\n"
              "  contents: [\"2\",\"/adventure.php?snarfblat=15\",\"/fight.php?ireallymeanit=1\"," +
                  quoteText(shownBefore) + "," + quoteText(noLastadv) + "]\n");
}

TEST(LogRowReader, UnreadableStatusesAndRowsOfAnotherShapeEndTheWholeRead) {
    const std::string good = statusWith(R"("turnsthisrun":12,"daysthisrun":1,)" + stats);
    struct Failing {
        const char* label;
        Row row;
    };
    // A freedralph of "x" ends the read, whereas a "turnsthisrun" of "12a" merely drops its row.
    // Fields of Row that are not set keep their defaults: usable URLs, but NULL for both statuses.
    const std::vector<Failing> failing = {
        {"status text that is not JSON", Row{.statusbefore = "<html>", .statusafter = plainAfter}},
        {"no status member", Row{.statusbefore = R"({"inventory":{}})", .statusafter = plainAfter}},
        {"status not an object", Row{.statusbefore = good, .statusafter = R"({"status":[1]})"}},
        {"freedralph not an integer",
         Row{.statusbefore = statusWith(R"("freedralph":"x","turnsthisrun":1)"), .statusafter = plainAfter}},
        {"NULL retrieved URL", Row{.retrievedurl = std::nullopt, .statusbefore = good, .statusafter = plainAfter}},
        {"NULL status after", Row{.statusbefore = good, .statusafter = std::nullopt}},
    };
    // A new directory for each case, since createLog makes the table anew under the same file
    // name.
    for (const auto& f : failing) {
        testsupport::TempDir dir;
        // The failing row stands between two good ones, so the exception has to come through even
        // though a row was already read.
        logfixture::createLog(dir.file("log.sqlite3"),
                              {Row{.statusbefore = good, .statusafter = plainAfter}, f.row,
                               Row{.statusbefore = good, .statusafter = plainAfter}});
        std::string printed;
        EXPECT_THROW(readAll(dir.file("log.sqlite3"), printed), KoL::UserError) << f.label;
        // These failures reach the caller as an exception alone, without the two lines of a bad
        // row.
        EXPECT_EQ(printed, "") << f.label;
    }
}

TEST(LogRowReader, AnEmptyTableGivesBackTheRecordsPassedIn) {
    testsupport::TempDir dir;
    logfixture::createLog(dir.file("log.sqlite3"), {});
    LogPageload earlier;
    earlier.logidx = 5;
    std::string printed;
    // The record passed in must come back equal and alone, which also shows that a read without
    // rows is no error.
    EXPECT_EQ(readAll(dir.file("log.sqlite3"), printed, {earlier}), LogPageloads{earlier});
    EXPECT_EQ(printed, "");
}

TEST(LogRowReader, MemberReaders) {
    // Halves go to the even neighbour: 2.5 to 2, 3.5 to 4 and -2.5 to -2, where rounding away from
    // zero would give 3, 4 and -3.
    auto status = statusObject(statusWith(R"("a":2.5,"b":3.5,"c":-2.5,"d":"-4","e":[1],"f":{"x":1},"g":false,)"
                                          R"("h":1e300,"s":"text","n":1)"));
    EXPECT_EQ(jsonNumber("a", status), 2);
    EXPECT_EQ(jsonNumber("b", status), 4);
    EXPECT_EQ(jsonNumber("c", status), -2);
    EXPECT_EQ(jsonNumber("d", status), -4);
    // Arrays, objects, booleans and absent members give no number instead of an error, which
    // leaves the choice of a fallback or a failure to the caller.
    EXPECT_EQ(jsonNumber("e", status), std::nullopt);
    EXPECT_EQ(jsonNumber("f", status), std::nullopt);
    EXPECT_EQ(jsonNumber("g", status), std::nullopt);
    EXPECT_EQ(jsonNumber("missing", status), std::nullopt);
    // A number too large for a 64-bit integer and a text that is no integer are errors, not absent
    // values.
    EXPECT_THROW(jsonNumber("h", status), KoL::UserError);
    EXPECT_THROW(jsonNumber("s", status), KoL::UserError);
    EXPECT_EQ(jsonString("s", status), "text");
    // The text reader is stricter than the number reader: it converts no number to text, and an
    // absent member throws.
    EXPECT_THROW(jsonString("n", status), KoL::UserError);
    EXPECT_THROW(jsonString("missing", status), KoL::UserError);
    EXPECT_FALSE(hasTrailEffect(status));
    // The key must be a member name inside an object; the same characters as the text value of
    // "effects" do not count.
    EXPECT_FALSE(hasTrailEffect(statusObject(statusWith(R"("effects":")" + trail + "\""))));
}

}  // namespace
}  // namespace wendgate
