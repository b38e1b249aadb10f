// The "/custom-logs" report of a 10,000-page ascension log as the program
// writes it: reading its rows, naming each turn from its page and writing
// the HTML.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Bench.h"
#include "base/Json.h"
#include "base/Util.h"
#include "state/CustomLogsPage.h"
#include "state/PageLoadLog.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace wendgate::bench {
namespace {

constexpr int pageCount = 10000;

// About 20 kB of markup, as game pages have, around the part that names it.
std::string gamePage(const std::string& naming, int seed) {
    // The seed shifts the item numbers in the links, so pages with different seeds differ in their
    // markup.
    std::string page = "<html><head><title>The Kingdom of Loathing</title></head><body><centre><table>";
    for (int row = 0; row < 180; ++row)
        page += "<tr><td class=\"small\" valign=top><a href=\"inv_use.php?which=" + std::to_string(seed + row) +
                "\">item " + std::to_string(row) + "</a></td><td><b>Row</b></td></tr>\n";
    return page + naming + "</table></centre></body></html>";
}

// The three stats are derived from one number: stat 7 gives muscle 7, mysticality 8 and moxie 9.
// The zone and container go through dump(), which supplies the quotes and escapes that the raw
// string around them leaves out.
std::string statusText(int turns, int day, int stat, const std::string& zone, const std::string& container) {
    return R"({"status":{"turnsthisrun":)" + std::to_string(turns) + R"(,"daysthisrun":)" + std::to_string(day) +
           R"(,"rawmuscle":)" + std::to_string(stat) + R"(,"rawmysticality":)" + std::to_string(stat + 1) +
           R"(,"rawmoxie":)" + std::to_string(stat + 2) + R"(,"lastadv":{"name":)" +
           KoL::JsonValue::string(zone).dump() + R"(,"container":)" + KoL::JsonValue::string(container).dump() +
           R"(},"effects":{}},"inventory":{}})";
}

// A run of ten days; each turn is an adventure page and three fight rounds,
// the zone changing every 15 turns and the container every 60.
void generateLog(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + path);
    // As the program writes its logs.
    KoL::doDbQuery(db, "PRAGMA page_size=16384;", {});
    // Comes after the page size, which SQLite no longer changes once a database is in WAL mode.
    KoL::doDbQuery(db, "PRAGMA journal_mode=WAL;", {});
    KoL::doDbQuery_(db, std::string(createPageloadsTableSql), {});
    // One transaction around all the inserts spares a commit for each row.
    KoL::doDbQuery_(db, "BEGIN;", {});
    int turns = 0;
    for (int i = 0; i < pageCount; ++i) {
        // Four rows make a turn: row 7 is step 3 of turn 1, the last fight round of that turn.
        const int step = i % 4;
        const int turn = i / 4;
        // Integer division gives 1000 rows to a day: rows 0 to 999 are day 1, row 9999 is day 10.
        const int day = 1 + i * 10 / pageCount;
        const std::string zone = "Zone " + std::to_string(turn / 15);
        const std::string container = "Container " + std::to_string(turn / 60);
        const std::string path = step == 0 ? "/adventure.php" : "/fight.php";
        // The adventure page carries no monster name; the three fight pages of a turn share one,
        // numbered by the turn.
        const std::string page =
            step == 0 ? gamePage("", i)
                      : gamePage(">You're fighting <span id='monname'>monster " + std::to_string(turn) + "</span><",
                                 i);
        const int before = turns;
        // The turn count rises only on the last fight round, so that row alone has differing
        // states before and after. Row 7 goes from 1 turn to 2 and its stat from 1 to 2, which is
        // where row 8 starts.
        if (step == 3) ++turns;
        KoL::doDbQuery_(db, std::string(insertPageloadSql),
                        {"2012-05-01 12:00:00 CEST", statusText(before, day, turn, zone, container),
                         statusText(turns, day, turn + (step == 3), zone, container), "[]", "[]",
                         "0123456789abcdef0123456789abcdef", path + "?snarfblat=15", std::nullopt,
                         "http://127.0.0.1" + path, page});
    }
    KoL::doDbQuery_(db, "COMMIT;", {});
    // Closing the last connection moves the WAL's contents into the main file, whose size is
    // measured later.
    sqlite3_close(db);
}

// The resident-set high-water mark, reset before the measured part.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }
// VmHWM is given in kB: "VmHWM: 20480 kB" yields 20 MiB, as stod skips the blanks and stops at the
// unit. Without such a line the result is peakResidentMiB().
double peakResidentSinceResetMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return peakResidentMiB();
}

void reportOfALongLog(Report& report) {
    testsupport::TempDir data, work;
    testsupport::ScopedEnv directory("WENDGATE_DIRECTORY", data.path().c_str());
    testsupport::ScopedWorkingDirectory inWork(work.path());
    const std::string log = KoL::getDirectoryFile("sqlite3 log", "Bench-2.ascension-log.sqlite3");
    generateLog(log);
    // Opening at the end makes tellg() return the file's size.
    report.figure("generated log size", static_cast<double>(std::ifstream(log, std::ios::ate).tellg()) / 1048576.0,
                  "MiB");

    // Captures what the report prints, both to keep it out of the benchmark's output and to check
    // it below. The log is generated before the peak is reset, so writing it counts neither in the
    // time nor in the peak.
    testsupport::StdoutCapture quiet;
    resetPeakResident();
    const auto start = std::chrono::steady_clock::now();
    const std::string page = customLogsPage("Bench-2");
    const auto end = std::chrono::steady_clock::now();
    const double peak = peakResidentSinceResetMiB();
    const std::string printed = quiet.finish();
    // The printed length proves that all 10000 rows were read; the newline in the pattern keeps a
    // longer number from matching. A mismatch throws before the time is reported, so a partial
    // read cannot pass as a fast one.
    if (printed.find("length rsgood: " + std::to_string(pageCount) + "\n") == std::string::npos)
        throw std::runtime_error("the report did not read every page: " + printed);

    report.figure("report of a 10,000-page log", millisecondsBetween(start, end) / 1000.0, "s", "< 0.6 s");
    report.figure("peak resident set while reporting", peak, "MiB");
    report.figure("report size", static_cast<double>(page.size()) / 1024.0, "KiB");
}

WENDGATE_BENCHMARK("log report", reportOfALongLog);

}  // namespace
}  // namespace wendgate::bench
