/*
 * Checks the page that lists the stored ascension logs and, when a log is named, turns it into an
 * HTML report. The fixture puts real SQLite logs below a temporary data directory and makes a
 * second temporary directory the current one, because reports are written there under relative
 * names. A test creates logs, asks for a page and compares three things: the returned text, the
 * progress lines on standard output and the report file. The last test instead uses a live session
 * whose log grows while reports read it.
 */
#include "state/CustomLogsPage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/Exceptions.h"
#include "base/Regex.h"
#include "state/LogFixture.h"
#include "state/LogList.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/StateSession.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using logfixture::Page;
namespace fs = std::filesystem;

// With no logs the list page is exactly this head followed by the tail, so the tests also use the
// head to recognize a list page.
const std::string listHead =
    "<html><body>Click on a log to parse it. Parsing a log takes several minutes, and the format and features are "
    "still being developed.<table>\n";
const std::string listTail = "</table></body></html>";

// The order of the members matters: they are built from top to bottom, and the environment
// setting, the working directory and raw all need the temporary directories declared before them.
// They are destroyed in reverse, so the directories go last.
class CustomLogs : public ::testing::Test {
protected:
    testsupport::TempDir data, work;
    testsupport::ScopedEnv directory{"WENDGATE_DIRECTORY", data.path().c_str()};
    testsupport::ScopedWorkingDirectory inWork{work.path()};
    std::string raw = data.path() + "/logs/raw/";

    void SetUp() override { fs::create_directories(raw); }
    // Writes one byte, which is no database; that is enough for the list page, which goes by the
    // file names.
    void touch(const std::string& name) { std::ofstream(raw + name).put('x'); }
    void createLog(const std::string& name, const std::vector<Page>& pages) {
        logfixture::createLog(raw + name + ".ascension-log.sqlite3", logfixture::rowsOf(pages));
    }
    // The compressed form, made with the bzip2 tool; the plain one goes.
    void compress(const std::string& name) {
        // The tool removes its input once the ".bz2" file is complete, so afterwards only the
        // compressed form exists unless a test creates the plain one again.
        auto result = testsupport::runProcess({"bzip2", "-9", raw + name + ".ascension-log.sqlite3"});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
    }
    // The output is captured even when the caller does not want it. If customLogsPage throws,
    // printed is never filled, so tests that expect a failure call customLogsPage themselves.
    std::string page(const std::optional<std::string>& which, std::string* printed = nullptr) {
        testsupport::StdoutCapture out;
        std::string text = customLogsPage(which);
        std::string output = out.finish();
        if (printed) *printed = output;
        return text;
    }
};

// The line break after "<html>" is what tells the two apart, as the list page goes on with
// "<body>" on the same line.
bool isReport(const std::string& page) { return page.starts_with("<html>\n<head>\n"); }

// Four page loads on each day, two in each of two containers.
std::vector<Page> pagesOfDays(const std::vector<int>& days) {
    // Each entry of days adds two page loads, Woods and then Town, of one turn each. The turn
    // count runs on across days: {1, 2} gives four rows, day 1 from turn 0 to 2 and day 2 from
    // turn 2 to 4.
    std::vector<Page> pages;
    int turn = 0;
    for (int day : days) {
        for (const char* container : {"Woods", "Town"}) {
            pages.push_back(Page{.turnsBefore = turn, .turnsAfter = turn + 1, .day = day, .container = container,
                                 .path = "/fight.php", .page = logfixture::fightPage("a monster")});
            ++turn;
        }
    }
    return pages;
}

// The number is what follows the last hyphen, so "A-2-B-7" is log 7 of "A-2-B". Logs are ordered
// by value and not as text, with 12 before 7 before 3, and "007" is shown and linked as 7.
// Compressed logs appear in small type. A name is escaped for HTML where it is shown and
// percent-encoded in the link.
TEST_F(CustomLogs, TheListPageShowsEachCharactersLogsNewestFirst) {
    EXPECT_EQ(page(std::nullopt), listHead + listTail);

    for (const char* name : {"Tester-3.ascension-log.sqlite3", "Tester-12.ascension-log.sqlite3.bz2",
                             "player-1.ascension-log.sqlite3", "A-2-B-7.ascension-log.sqlite3",
                             "Tester-007.ascension-log.sqlite3", "<i>&Co-2.ascension-log.sqlite3",
                             // not logs
                             "Tester-3.ascension-log.sqlite3-journal", "Tester-3.ascension-log.sqlite3-wal",
                             "Tester-3.ascension-log.sqlite3-shm", "Tester-4_ascension-log.sqlite3",
                             "Tester.ascension-log.sqlite3", "notes.txt"})
        touch(name);
    std::string printed;
    EXPECT_EQ(page(std::nullopt, &printed),
              listHead +
                  "<tr><td>&lt;i&gt;&amp;Co</td><td><a href=\"custom-logs?which=%3Ci%3E%26Co-2\">2</a></td></tr>\n"
                  "<tr><td>A-2-B</td><td><a href=\"custom-logs?which=A-2-B-7\">7</a></td></tr>\n"
                  "<tr><td>Tester</td><td><small><a href=\"custom-logs?which=Tester-12\">12</a></small>, "
                  "<a href=\"custom-logs?which=Tester-7\">7</a>, <a href=\"custom-logs?which=Tester-3\">3</a>"
                  "</td></tr>\n"
                  "<tr><td>player</td><td><a href=\"custom-logs?which=player-1\">1</a></td></tr>\n" +
                  listTail);
    EXPECT_EQ(printed, "");
}

TEST_F(CustomLogs, WhichIsDecodedAndUsedOnlyWhenItNamesAListedLogExactly) {
    for (const char* name : {"Tester-3", "Some Name-2", "A&B-1", "Tester-007"}) createLog(name, pagesOfDays({1}));
    // This log lies one directory above the raw logs, so "..%2FTester-5" would reach it if the
    // value were simply joined to the path.
    logfixture::createLog(data.path() + "/logs/Tester-5.ascension-log.sqlite3", logfixture::rowsOf(pagesOfDays({1})));
    struct Case {
        std::optional<std::string> which;
        std::optional<std::string> reportOf;  // the log read, or nothing for the list page
    };
    // The decoded value must equal the name of a log in full. "Tester-7" therefore fails although
    // the list shows a 7, since the file is called "Tester-007", and the "raw" case fails although
    // its path would lead to an existing log. Whatever matches nothing gets the list page, not an
    // error.
    const std::vector<Case> cases = {
        {"Tester-3", "Tester-3"},
        {"Some%20Name-2", "Some Name-2"},
        {"Some+Name-2", "Some Name-2"},
        {"A%26B-1", "A&B-1"},
        {"Tester-007", "Tester-007"},
        {"Tester-3&x=1", std::nullopt},
        {"A&B-1", "A&B-1"},  // as the query's value runs on over "&"
        {"Tester-7", std::nullopt},
        {"Tester-4", std::nullopt},
        {"..%2FTester-5", std::nullopt},
        {"%2E%2E%2Fraw%2FTester-3", std::nullopt},
        {"/Tester-3", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string printed;
        std::string text = page(c.which, &printed);
        const std::string label = c.which.value_or("(none)");
        if (c.reportOf) {
            EXPECT_TRUE(isReport(text)) << label;
            EXPECT_TRUE(printed.starts_with("processing " + raw + *c.reportOf + ".ascension-log.sqlite3\n"))
                << label << ": " << printed;
            // The relative name works because the fixture has made the work directory the current
            // one.
            EXPECT_EQ(testsupport::readFile("parsed-log-" + *c.reportOf + ".html"), text) << label;
        } else {
            EXPECT_TRUE(text.starts_with(listHead)) << label;
            EXPECT_EQ(printed, "") << label;
        }
    }
    EXPECT_FALSE(fs::exists(work.file("parsed-log-Tester-5.html")));

    // Every link of the list leads to its report through the caller's
    // reading of the query, but for the one whose number was written with
    // leading zeros: no file has the name it links to.
    std::string list = page(std::nullopt);
    std::vector<std::string> reported;
    // The first pattern takes the query out of each link, with its "?"; the second takes the
    // value, still percent-encoded, as customLogsPage expects it.
    for (const auto& match : KoL::matchGroups("href=\"custom-logs(\\?[^\"]*)\"", list)) {
        auto values = KoL::matchGroups("which=([^.]+)", match.front());
        ASSERT_EQ(values.size(), 1u) << match.front();
        reported.push_back(match.front() + (isReport(page(values.front().front())) ? " report" : " list"));
    }
    EXPECT_EQ(reported, (std::vector<std::string>{"?which=A%26B-1 report", "?which=Some%20Name-2 report",
                                                  "?which=Tester-7 list", "?which=Tester-3 report"}));
}

// The four days give eight rows, the count printed below. The log is not in write-ahead mode, so
// the file named in that line is the work copy and not the log itself.
TEST_F(CustomLogs, AReportPrintsItsStepsWritesItsFileAndNumbersItsGroupsAlikeEachTime) {
    createLog("Tester-3", pagesOfDays({1, 1, 2, 1}));
    std::string printed;
    const std::string report = page("Tester-3", &printed);
    EXPECT_EQ(printed, "processing " + raw + "Tester-3.ascension-log.sqlite3\n  parsing log\n"
                       "temp-logparse-file.sqlite3 length rsgood: 8\nlog parsing done!\n");
    EXPECT_EQ(testsupport::readFile(work.file("parsed-log-Tester-3.html")), report);
    EXPECT_FALSE(report.ends_with("\n"));
    EXPECT_TRUE(report.ends_with("</body>\n</html>"));

    // Days 1, 1, 2, 1: three day blocks, two of them for day 1; each holds
    // its two containers' lines (their own groups use up numbers only).
    std::vector<std::string> days;
    for (const auto& m : KoL::matchGroups("<div id=\"(d[0-9]+)\" class=\"d\">\n<span[^>]*>\\[([^]]*)\\]</span> "
                                          "(Day [0-9]+) \\(",
                                          report))
        days.push_back(m[0] + " " + m[1] + " " + m[2]);
    // Neighbouring entries of the same day join into one block: the first two cover four turns,
    // shown as 1-4. Day 2 takes 5-6, and the return to day 1 opens a new block, 7-8, instead of
    // adding to the first.
    EXPECT_EQ(days, (std::vector<std::string>{"d1 1-4 Day 1", "d2 5-6 Day 2", "d3 7-8 Day 1"}));
    EXPECT_NE(report.find("onclick=\"return toggle(this, dd3);\""), std::string::npos);
    EXPECT_EQ(report.find("<div id=\"c"), std::string::npos);
    EXPECT_EQ(report.find("<div id=\"z"), std::string::npos);

    // Cutting the file to one byte makes sure that the second call really writes it again. The
    // equal text shows that group numbers start afresh in each call and do not run on through the
    // process.
    fs::resize_file(work.file("parsed-log-Tester-3.html"), 1);
    EXPECT_EQ(page("Tester-3"), report);
    EXPECT_EQ(testsupport::readFile(work.file("parsed-log-Tester-3.html")), report);
}

TEST_F(CustomLogs, TheGamesUtf8ReachesTheReportByteForByte) {
    std::vector<logfixture::Row> rows;
    for (int turn = 0; turn < 2; ++turn) {
        auto row = logfixture::rowOf(Page{.turnsBefore = turn, .turnsAfter = turn + 1,
                                          .zone = turn == 0 ? "Forest" : "Lake", .container = "CONTAINER",
                                          .path = "/fight.php", .page = logfixture::fightPage("Mu\xc3\xb1" "eco")});
        // The status JSON writes the container with an escape.
        row.statusafter->replace(row.statusafter->find("CONTAINER"), 9, "\\u00dcber R\\u00e9gion");
        rows.push_back(row);
    }
    logfixture::createLog(raw + "Tester-3.ascension-log.sqlite3", rows);
    std::string report = page("Tester-3");
    // The literals are split after \x9c and \xb1 because a hex escape takes in every hex digit
    // that follows, and the "b" and "e" of the text would count as such.
    EXPECT_NE(report.find("</span> \xc3\x9c" "ber R\xc3\xa9gion (+0 mus"), std::string::npos) << report;
    EXPECT_NE(report.find("</span> Mu\xc3\xb1" "eco<br>"), std::string::npos) << report;
}

// A log with no rows is not an error: the steps are printed with a count of 0 and the report has
// an empty body.
TEST_F(CustomLogs, ALogWithoutReadableRowsGivesTheBareDocument) {
    createLog("Tester-3", {});
    std::string printed;
    std::string report = page("Tester-3", &printed);
    EXPECT_NE(printed.find("temp-logparse-file.sqlite3 length rsgood: 0\n"), std::string::npos) << printed;
    EXPECT_TRUE(report.ends_with("<body>\n</body>\n</html>")) << report;
}

TEST_F(CustomLogs, TheCompressedFormIsReadWhenItExists) {
    // The two forms differ in length so that the result tells which was read: the compressed one
    // holds four rows and a day 2, the plain one only two rows.
    createLog("Tester-3", pagesOfDays({1, 2}));
    compress("Tester-3");
    createLog("Tester-3", pagesOfDays({1}));  // a plain form beside it
    std::string printed;
    std::string report = page("Tester-3", &printed);
    EXPECT_TRUE(printed.starts_with("processing compressed " + raw + "Tester-3.ascension-log.sqlite3.bz2\n"))
        << printed;
    EXPECT_NE(printed.find("length rsgood: 4\n"), std::string::npos) << printed;
    EXPECT_NE(report.find("Day 2"), std::string::npos);
}

// A log as the program writes it (ahead in a log) is read in place, never
// copied; compressed, it is read from its compressed form as any log, again
// and again.
TEST_F(CustomLogs, AWriteAheadLogIsReadInPlaceAndItsCompressedFormAsBefore) {
    createLog("Tester-3", pagesOfDays({1, 2}));
    const std::string plain = raw + "Tester-3.ascension-log.sqlite3";
    // SQLite keeps this mode in the database file, so it still holds after the tool has exited.
    // The printed "wal" confirms that the switch took place.
    ASSERT_EQ(testsupport::runProcess({"sqlite3", plain, "PRAGMA journal_mode=WAL;"}).output, "wal\n");
    std::string printed;
    const std::string report = page("Tester-3", &printed);
    // The count line names the log itself, where other logs show the name of the work copy.
    EXPECT_EQ(printed, "processing " + plain + "\n  parsing log\n" + plain + " length rsgood: 4\nlog parsing done!\n");
    EXPECT_FALSE(fs::exists(work.file(logParseWorkFile)));
    EXPECT_NE(report.find("Day 2"), std::string::npos);

    compress("Tester-3");
    for (int again = 0; again < 2; ++again) {
        // The report does not depend on the way the log was read: the text from the compressed
        // form equals the one read in place.
        EXPECT_EQ(page("Tester-3", &printed), report);
        EXPECT_TRUE(printed.starts_with("processing compressed " + plain + ".bz2\n")) << printed;
        EXPECT_NE(printed.find("temp-logparse-file.sqlite3 length rsgood: 4\n"), std::string::npos) << printed;
    }
}

TEST_F(CustomLogs, AFailedReportLeavesTheReportFileAsItWas) {
    createLog("Tester-3", pagesOfDays({1}));
    const std::string earlier = page("Tester-3");
    compress("Tester-3");
    const std::string compressed = raw + "Tester-3.ascension-log.sqlite3.bz2";
    // Half of a bzip2 file still begins like a sound one, so the failure comes while it is being
    // unpacked and not from a missing file.
    fs::resize_file(compressed, fs::file_size(compressed) / 2);
    testsupport::StdoutCapture out;
    EXPECT_THROW(customLogsPage("Tester-3"), KoL::UserError);
    std::string printed = out.finish();
    EXPECT_EQ(printed.find("log parsing done!"), std::string::npos) << printed;
    EXPECT_EQ(testsupport::readFile(work.file("parsed-log-Tester-3.html")), earlier);

    // Something that is no database at all.
    fs::remove(compressed);
    // The compressed file had to go first, since it would be read in preference to this one. The
    // temporary stream closes at the end of the statement, so the bytes are on disk before the
    // call.
    std::ofstream(raw + "Tester-3.ascension-log.sqlite3") << "not a database";
    testsupport::StdoutCapture again;
    EXPECT_THROW(customLogsPage("Tester-3"), KoL::SqliteError);
    again.finish();
    EXPECT_EQ(testsupport::readFile(work.file("parsed-log-Tester-3.html")), earlier);
}

// Written in place, a report that failed part way (a full disk, a crash)
// left a cut-off file: a new report now takes the place of the old whole.
TEST_F(CustomLogs, ANewReportTakesThePlaceOfTheOldOneWhole) {
    createLog("Tester-3", pagesOfDays({1}));
    const std::string earlier = page("Tester-3");
    const std::string report = work.file("parsed-log-Tester-3.html");
    // The hard link is a second name for the old file's content. Writing into the report would
    // change what both names show, while putting a new file in its place leaves the link with the
    // old text.
    fs::create_hard_link(report, work.file("earlier.html"));
    createLog("Tester-3", pagesOfDays({1, 2}));
    const std::string later = page("Tester-3");
    // If both reports were equal, the comparisons below could not tell a replaced file from an
    // untouched one.
    ASSERT_NE(later, earlier);
    EXPECT_EQ(testsupport::readFile(report), later);
    EXPECT_EQ(testsupport::readFile(work.file("earlier.html")), earlier) << "the old report was written over";
    // The new report must not leave a temporary file behind either.
    for (const auto& entry : fs::directory_iterator(work.path()))
        EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
}

// The current ascension's log, written by its database thread while
// reports read it in place: every report holds whole rows, none waits for the
// writer nor the writer for it, and no insert fails.
TEST(CustomLogsOfALiveLog, ReportsReadItInPlaceBetweenInsertsAndLoseNoRow) {
    testsupport::StateSession s;
    testsupport::TempDir work;
    testsupport::ScopedWorkingDirectory inWork(work.path());
    // The 50000 extra bytes make each insert spread over many database pages, which gives a report
    // more chance to meet a write in progress.
    const std::string bigPage = logfixture::fightPage("a monster") + std::string(50000, 'x');
    // Returns a job that the caller still has to run, hence the second pair of parentheses in
    // insert(0)(). The row is captured by value because the job runs after this function has
    // returned and its local row is gone.
    auto insert = [&](int turn) {
        auto row = logfixture::rowOf(Page{.turnsBefore = turn, .turnsAfter = turn + 1, .path = "/fight.php",
                                          .page = bigPage});
        return s.session().withLogDb("Tester", 12, [row](sqlite3* db) {
            KoL::doDbQuery_(db, std::string(insertPageloadSql),
                            {"2012-05-01 12:00:00 CEST", row.statusbefore, row.statusafter, "[]", "[]", "abc",
                             row.requestedurl, std::nullopt, row.retrievedurl, row.pagetext});
        });
    };
    testsupport::StdoutCapture opening;
    // The first row goes in before the writer starts, so that the first report already finds a
    // log. The counter below starts at 1 to include it.
    insert(0)();
    opening.finish();
    std::atomic<bool> stop{false};
    std::atomic<int> inserted{1}, failed{0};
    std::thread writer([&] {
        // The limit of 400 keeps the log from growing without end if the reports are slow.
        for (int turn = 1; !stop && turn < 400; ++turn) {
            try {
                insert(turn)();
                ++inserted;
            } catch (...) {
                // An exception that left the thread would end the whole program, so it is counted
                // here and checked after the join.
                ++failed;
            }
        }
    });
    std::int64_t lastCount = 0;
    for (int i = 0; i < 10; ++i) {
        testsupport::StdoutCapture out;
        std::string report = customLogsPage("Tester-12");
        std::string printed = out.finish();
        auto counts = KoL::matchGroups(s.logDbPath() + " length rsgood: ([0-9]+)\n", printed);
        ASSERT_EQ(counts.size(), 1u) << printed;
        std::int64_t count = std::stoll(counts.front().front());
        // Rows are only ever added, so a later report may see more of them but never fewer.
        EXPECT_GE(count, lastCount);
        lastCount = count;
        EXPECT_TRUE(isReport(report));
    }
    stop = true;
    // The counters are compared only after the join, when no insert can still be under way.
    writer.join();
    EXPECT_FALSE(std::filesystem::exists(work.file(logParseWorkFile))) << "the log was copied";
    EXPECT_EQ(failed, 0);
    // Each insert that reported success must be in the table, the one made before the thread began
    // among them.
    EXPECT_EQ(s.sqlite(s.logDbPath(), "SELECT count(*) FROM pageloads;"), std::to_string(inserted.load()) + "\n");
}

}  // namespace
}  // namespace wendgate
