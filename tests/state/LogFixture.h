#pragma once
// Ascension log databases for the report tests, made with the sqlite3 tool
// the way the page-load log writes them: the `pageloads` table and rows
// whose status columns hold {"status":{...}} texts.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Json.h"
#include "state/LogRowReader.h"
#include "state/PageLoadLog.h"
#include "support/Process.h"

namespace logfixture {

// One row as SQL sees it; an absent text is NULL.
struct Row {
    std::optional<std::string> requestedurl = "/adventure.php?snarfblat=15";
    std::optional<std::string> retrievedurl = "/fight.php";
    std::optional<std::string> statusbefore;
    std::optional<std::string> statusafter;
    std::optional<std::string> pagetext = "<html></html>";
};

// The status text as the page-load log stores it: the members inside "status".
inline std::string statusWith(const std::string& members) {
    return R"({"status":{)" + members + R"(},"inventory":{}})";
}

inline std::string sqlValue(const std::optional<std::string>& text) {
    if (!text) return "NULL";
    std::string quoted = "'";
    for (char c : *text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// Creates the log at the path with the rows, idx counting from 1.
inline void createLog(const std::string& path, const std::vector<Row>& rows) {
    std::string sql = std::string(wendgate::createPageloadsTableSql) + "\nBEGIN;\n";
    for (const auto& row : rows) {
        sql += "INSERT INTO pageloads(time, statusbefore, statusafter, statebefore, stateafter, sessionid, "
               "requestedurl, parameters, retrievedurl, pagetext) VALUES('2012-05-01 12:00:00 CEST', " +
               sqlValue(row.statusbefore) + ", " + sqlValue(row.statusafter) + ", '[]', '[]', 'abc', " +
               sqlValue(row.requestedurl) + ", NULL, " + sqlValue(row.retrievedurl) + ", " +
               sqlValue(row.pagetext) + ");\n";
    }
    sql += "COMMIT;\n";
    auto result = testsupport::runProcess({"sqlite3", path}, sql);
    if (result.exitCode != 0) throw std::runtime_error("sqlite3 failed: " + result.errors);
}

// A page load described by what the report reads of it.
struct Page {
    std::int64_t turnsBefore = 0;  // "turnsthisrun" before; the record's turn is one more
    std::int64_t turnsAfter = 0;
    std::int64_t day = 1;
    std::string zone = "The Spooky Forest";
    std::string container = "Woods";
    std::string path = "/adventure.php";
    std::string page = "<html></html>";
    wendgate::RawStats before{10, 20, 30};
    wendgate::RawStats after{10, 20, 30};
};

inline std::string statsMembers(const wendgate::RawStats& stats) {
    return R"("rawmuscle":)" + std::to_string(stats.muscle) + R"(,"rawmysticality":)" +
           std::to_string(stats.mysticality) + R"(,"rawmoxie":)" + std::to_string(stats.moxie);
}

inline Row rowOf(const Page& page) {
    Row row;
    row.retrievedurl = page.path;
    row.statusbefore = statusWith(R"("turnsthisrun":)" + std::to_string(page.turnsBefore) + R"(,"daysthisrun":)" +
                                  std::to_string(page.day) + "," + statsMembers(page.before));
    row.statusafter = statusWith(R"("turnsthisrun":)" + std::to_string(page.turnsAfter) + "," +
                                 statsMembers(page.after) + R"(,"lastadv":{"name":)" +
                                 KoL::JsonValue::string(page.zone).dump() + R"(,"container":)" +
                                 KoL::JsonValue::string(page.container).dump() + "}");
    row.pagetext = page.page;
    return row;
}

inline std::vector<Row> rowsOf(const std::vector<Page>& pages) {
    std::vector<Row> rows;
    for (const auto& page : pages) rows.push_back(rowOf(page));
    return rows;
}

// The record the row reader makes of the page as the log's idx-th row.
inline wendgate::LogPageload recordOf(std::int64_t idx, const Page& page) {
    wendgate::LogPageload record;
    record.logidx = idx;
    record.uri = *KoL::Uri::parseReference("/adventure.php?snarfblat=15");
    auto path = KoL::Uri::parseReference(page.path);
    if (!path) throw std::invalid_argument("not a URI reference: " + page.path);
    record.effuri = *path;
    record.turn_before = page.turnsBefore + 1;
    record.turn_after = page.turnsAfter + 1;
    record.ascensionday = page.day;
    record.zonename = page.zone;
    record.zonecontainer = page.container;
    record.stats_before = page.before;
    record.stats_after = page.after;
    return record;
}

// Page texts the report names.
inline std::string fightPage(const std::string& monster) {
    return "<html><body><b>Combat</b>: <span>x</span>>You're fighting <span id='monname'>" + monster +
           "</span><br></body></html>";
}

inline std::string resultsBoxPage(const std::string& title) {
    return "<table><tr><td style=\"color: white;\" align=center bgcolor=blue><b>" + title +
           "</b></td></tr><tr><td>text</td></tr></table>";
}

inline std::string adventureResultsPage(const std::string& name) {
    return "<table><tr><td style=\"color: white;\" align=center bgcolor=blue><b>Adventure Results:</b></td></tr>"
           "<tr><td style=\"padding: 5px; border: 1px solid blue;\"><center><table><tr><td><center><b>" +
           name + "</b></center></td></tr></table></center></td></tr></table>";
}

}  // namespace logfixture
