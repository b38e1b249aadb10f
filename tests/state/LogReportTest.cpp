/*
 * Runs the report writer on small sqlite logs and compares the exact lines and texts it returns.
 * Log writes the pages into a database in a temporary directory, opens it read-only and builds the
 * matching records by hand with recordOf, so the row reader takes no part. A record and its row
 * are tied by logidx, which is the position in the page list plus one. Tests hand spans of those
 * records to the writers together with the open database, where the page texts lie.
 */
#include "state/LogReport.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "state/LogFixture.h"
#include "state/SqliteFile.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using logfixture::Page;

// A log of the pages, opened, with the records the row reader makes of them.
struct Log {
    // The numbers in withoutText count from 0, unlike the log's idx. Those rows get a NULL page
    // text, which makes a read of it throw, so a test that passes shows the page was left alone.
    // The log must be created before it is opened, because the read-only flag does not create a
    // file.
    explicit Log(const std::vector<Page>& pages, const std::vector<std::size_t>& withoutText = {}) {
        auto rows = logfixture::rowsOf(pages);
        for (std::size_t i : withoutText) rows[i].pagetext = std::nullopt;
        logfixture::createLog(dir.file("log.sqlite3"), rows);
        db = openSqliteFile(dir.file("log.sqlite3"), SQLITE_OPEN_READONLY);
        for (std::size_t i = 0; i < pages.size(); ++i)
            records.push_back(logfixture::recordOf(static_cast<std::int64_t>(i + 1), pages[i]));
    }
    // The span points into this Log's records, so it must not outlive the Log or a change to the
    // vector's size.
    RecordRun run(std::size_t from, std::size_t count) const { return RecordRun(records).subspan(from, count); }

    // Declared before the database handle and thus destroyed after it: the connection is closed
    // before the directory object goes.
    testsupport::TempDir dir;
    SqliteHandle db{nullptr, sqlite3_close};
    LogPageloads records;
};

// The key of a turn run is the turn before alone: 12/12 and 12/13 belong together although they
// end on different turns.
bool sameTurn(const LogPageload& a, const LogPageload& b) { return a.turn_before == b.turn_before; }
std::string zoneLabel(RecordRun records) { return records.front().zonename; }

// Joins the two levels under test: zone blocks outside, page-load lines inside. The caller's
// counter supplies the number in the block's ids and is moved on by the call.
std::vector<std::string> zoneLevel(const Log& log, std::int64_t& counter, RecordRun records) {
    InnerWriter pageLoads = [&log](RecordRun run) { return writePageLoadGroup(log.db.get(), run); };
    return writeReportLevel("z", pageLoads, counter, sameTurn, zoneLabel, records);
}

// Turns before/after of the records 12/12, 12/13, 13/13, 13/13, 13/14: two
// turn runs that both spent a turn. The first record is never read (its
// page text is missing): the walk stops at the named fight after it.
std::vector<Page> workedExample() {
    const Page base{.zone = "The Haunted Pantry", .container = "Spookyraven Manor"};
    std::vector<Page> pages(5, base);
    // These are the raw "turnsthisrun" values; recordOf adds one to both, so {11, 12} becomes the
    // record 12/13.
    const std::pair<int, int> turns[] = {{11, 11}, {11, 12}, {12, 12}, {12, 12}, {12, 13}};
    for (std::size_t i = 0; i < 5; ++i) std::tie(pages[i].turnsBefore, pages[i].turnsAfter) = turns[i];
    pages[1].path = "/fight.php";
    pages[1].page = logfixture::fightPage("a lihc");
    pages[2].page = logfixture::resultsBoxPage("Hole in the Wall");
    pages[3].path = "/fight.php";
    // Pages 3 and 4 keep the plain page without a name, so the second run's walk goes back past
    // both fights to the box title of page 2.
    pages[4].path = "/fight.php";
    // The zone's change runs from the first record's stats before to the last one's stats after:
    // 11-10, 20-20 and 28-30 give +1, +0 and -2.
    pages[4].after = {11, 20, 28};
    return pages;
}

TEST(LogReport, TheWorkedExampleGivesAnUnfoldingZoneBlock) {
    Log log(workedExample(), {0});
    // Starting at 4 shows that the ids z4 and zd4 come from the caller's counter and not from a
    // count begun anew.
    std::int64_t counter = 4;
    EXPECT_EQ(zoneLevel(log, counter, log.records),
              std::vector<std::string>{
                  "<div id=\"z4\" class=\"z\">\n"
                  "<span class=\"turnrange inside\">[12-13]</span> The Haunted Pantry (+1 mus, +0 mys, -2 mox) "
                  "<a href=\"#\" onclick=\"return toggle(this, zd4);\" class=\"expander\">[+]</a><br>\n"
                  "  <div id=\"zd4\" class=\"details\">\n"
                  "<span class=\"turnrange inside pageload\">(12)</span> a lihc<br>\n"
                  "<span class=\"turnrange inside pageload\">(13)</span> Hole in the Wall<br>\n"
                  "  </div>\n"
                  "</div>\n"});
    EXPECT_EQ(counter, 5);

    // Only the first run: its line alone, and the number is used up all the same.
    EXPECT_EQ(zoneLevel(log, counter, log.run(0, 2)),
              std::vector<std::string>{"<span class=\"turnrange inside pageload\">(12)</span> a lihc<br>\n"});
    EXPECT_EQ(counter, 6);
}

TEST(LogReport, AZoneWhoseRunsSpentNoTurnIsABlockWithoutDetailsAndReadsNoPage) {
    const Page still{.turnsBefore = 4, .turnsAfter = 4, .zone = "The <Mall> & \"Co\""};
    // Both page texts are NULL, so reading either one would throw. The turn stays at 5 in both
    // records, hence "#" as the range and no expander.
    Log log({still, still}, {0, 1});
    std::int64_t counter = 1;
    EXPECT_EQ(zoneLevel(log, counter, log.records),
              std::vector<std::string>{"<div id=\"z1\" class=\"z\">\n"
                                       "<span class=\"turnrange inside\">[#]</span> The &lt;Mall&gt; &amp; "
                                       "&quot;Co&quot; (+0 mus, +0 mys, +0 mox)<br>\n"
                                       "</div>\n"});
    EXPECT_EQ(writePageLoadGroup(log.db.get(), log.records), std::vector<std::string>{});
}

TEST(LogReport, TurnRangesAndStatChanges) {
    struct Case {
        int firstTurnBefore, lastTurnAfter;
        const char* range;
    };
    // The upper end is the last turn after minus one, the last turn spent: 12 to 15 gives 12-14,
    // 12 to 13 a single 12, and equal turns give "#". Negative turns follow the same sum, -1
    // becoming -2.
    for (const Case& c : {Case{12, 12, "#"}, Case{12, 13, "12"}, Case{12, 15, "12-14"}, Case{-3, -1, "-3--2"}}) {
        LogPageloads records(2);
        records.front().turn_before = c.firstTurnBefore;
        records.back().turn_after = c.lastTurnAfter;
        EXPECT_EQ(format_number_range(records), c.range);
        // The bracket in the format decides the class: round brackets add "pageload", square ones
        // do not.
        EXPECT_EQ(turnRangeSpan("(%s)", records),
                  std::string("<span class=\"turnrange inside pageload\">(") + c.range + ")</span>");
        EXPECT_EQ(turnRangeSpan("[%s]", records),
                  std::string("<span class=\"turnrange inside\">[") + c.range + "]</span>");
    }
    // A single record is both first and last here; a turn after that lies below the turn before is
    // an error, not an empty range.
    LogPageloads backwards(1);
    backwards.front().turn_before = 13;
    backwards.front().turn_after = 12;
    EXPECT_THROW(format_number_range(backwards), KoL::UserError);

    LogPageloads records(3);
    records.front().stats_before = {10, 20, 30};
    records[1].stats_after = {99, 99, 99};  // only the first and the last count
    records.back().stats_after = {7, 20, 31};
    EXPECT_EQ(statChangeText(records), "(-3 mus, +0 mys, +1 mox)");
}

TEST(LogReport, PageNames) {
    const std::string fight = logfixture::fightPage("Mr. &quot;Alarm&quot;");
    struct Case {
        std::string label, page;
        std::optional<std::string> name;
    };
    // A pattern names the page when it matches once. Two fights cancel each other and the box
    // title is tried next, while two box titles leave no name. An empty monster name still counts
    // as a name, so "" and nullopt must stay apart.
    const std::vector<Case> cases = {
        {"the monster fought, as the page has it", fight, "Mr. &quot;Alarm&quot;"},
        {"a monster with an empty name", logfixture::fightPage(""), ""},
        {"the fight pattern twice, then a box title", fight + fight + logfixture::resultsBoxPage("Lucky!"), "Lucky!"},
        {"the name atop an adventure's results", logfixture::adventureResultsPage("Rotting Matilda"),
         "Rotting Matilda"},
        {"a box title", logfixture::resultsBoxPage("The Haunted Kitchen"), "The Haunted Kitchen"},
        {"a box titled Results:", logfixture::resultsBoxPage("Results:"), std::nullopt},
        {"a box titled Adventure Results:", logfixture::resultsBoxPage("Adventure Results:"), std::nullopt},
        {"two box titles", logfixture::resultsBoxPage("One") + logfixture::resultsBoxPage("Two"), std::nullopt},
        {"nothing", "<html><body>Nothing here.</body></html>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pageName(c.page), c.name) << c.label;
}

TEST(LogReport, DescribingATurnRunWalksBackOverUnnamedAdventurePagesOfOnePath) {
    struct Step {
        std::string path;
        std::string page;
        bool spentTurn = false;
    };
    struct Case {
        std::string label;
        std::vector<Step> steps;  // first to last
        std::string description;
    };
    const std::string plain = "<html></html>";
    const std::vector<Case> cases = {
        {"two unnamed fights, then a named adventure",
         {{"/adventure.php", logfixture::resultsBoxPage("A Tombstone")}, {"/fight.php", plain}, {"/fight.php", plain}},
         "A Tombstone"},
        {"an unnamed fight, then an unnamed choice",
         {{"/choice.php", plain}, {"/fight.php", plain}},
         "??? /fight.php <- /choice.php ???"},
        {"only unnamed fights", {{"/fight.php", plain}, {"/fight.php", plain}}, "??? /fight.php ???"},
        {"a named page last that spent no turn and is no adventure",
         {{"/fight.php", logfixture::fightPage("a skeleton")}, {"/inventory.php", logfixture::resultsBoxPage("Ate")}},
         "??? ? <- /inventory.php ???"},
        {"a named page that spent a turn, though no adventure",
         {{"/inv_eat.php", logfixture::resultsBoxPage("You eat it"), true}},
         "You eat it"},
        {"outside paths are escaped",
         {{"/a&b'c.php", plain}, {"/fight.php", plain}},
         "??? /fight.php <- /a&amp;b&#39;c.php ???"},
    };
    std::vector<Page> pages;
    for (const auto& c : cases)
        for (const auto& step : c.steps)
            pages.push_back(Page{.turnsBefore = 1, .turnsAfter = step.spentTurn ? 2 : 1, .path = step.path,
                                 .page = step.page});
    // All cases share one log, so `at` has to advance by the length of each case to cut out its
    // own records.
    Log log(pages);
    std::size_t at = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(describePageLoads(log.db.get(), log.run(at, c.steps.size())), c.description) << c.label;
        at += c.steps.size();
    }
}

TEST(LogReport, APageTextThatIsNotOneValueAbandonsTheReport) {
    // The page spends a turn, 2 to 3, because a run without a spent turn would return before its
    // text is needed.
    Log log({Page{.turnsBefore = 1, .turnsAfter = 2}}, {0});
    testsupport::StdoutCapture out;
    EXPECT_THROW(writePageLoadGroup(log.db.get(), log.records), KoL::UserError);
    // Changed in a copy: the log holds row 1 alone, so 42 finds no row, which fails just as a NULL
    // text does.
    LogPageloads missing = log.records;
    missing.front().logidx = 42;
    EXPECT_THROW(describePageLoads(log.db.get(), missing), KoL::UserError);
}

TEST(LogReport, TheDocumentFramesTheDayTexts) {
    auto lines = reportDocument({"<div>day 1</div>\n", "<div>day 2</div>\n"});
    // 25 lines up to and including <body>, two day texts and two closing tags make 29; without
    // days 27 remain. Day texts go in unchanged, with their own line ends, while the frame's lines
    // carry none.
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(lines.front(), "<html>");
    EXPECT_EQ(lines[8], "    .details { margin-left: 20px; color: dimgray; display: none; }");
    EXPECT_EQ(lines[24], "<body>");
    EXPECT_EQ(lines[25], "<div>day 1</div>\n");
    EXPECT_EQ(lines[26], "<div>day 2</div>\n");
    EXPECT_EQ(lines[27], "</body>");
    EXPECT_EQ(lines[28], "</html>");
    EXPECT_EQ(reportDocument({}).size(), 27u);
}

}  // namespace
}  // namespace wendgate
