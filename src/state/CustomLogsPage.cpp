/*
 * Serves the list of logs or the report of one. The log is read from a decompressed copy, in
 * place, or from a copy of the live file, and its report text is both written to a file and
 * returned. Parsing nests day, container and zone writers around the one for page loads, all
 * reading through one database connection.
 */
#include "state/CustomLogsPage.h"

#include <cstdint>
#include <filesystem>
#include <utility>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/FileReplacement.h"
#include "base/Util.h"
#include "state/LogCopy.h"
#include "state/LogList.h"
#include "state/LogReport.h"
#include "state/LogRowReader.h"
#include "state/SqliteFile.h"

namespace wendgate {
namespace {

bool sameDay(const LogPageload& a, const LogPageload& b) { return a.ascensionday == b.ascensionday; }
bool sameContainer(const LogPageload& a, const LogPageload& b) { return a.zonecontainer == b.zonecontainer; }
bool sameZone(const LogPageload& a, const LogPageload& b) { return a.zonename == b.zonename; }
bool sameTurn(const LogPageload& a, const LogPageload& b) { return a.turn_before == b.turn_before; }

// The first record can speak for its run because the run was split by that same field. The run
// must not be empty.
std::string dayLabel(RecordRun records) { return "Day " + std::to_string(records.front().ascensionday); }
std::string containerLabel(RecordRun records) { return records.front().zonecontainer; }
std::string zoneLabel(RecordRun records) { return records.front().zonename; }

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The line break goes between lines only: "a" and "b" give "a\nb", and an empty list gives
        // an empty text.
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

// The report of the listed log of that name (taken from the listing).
std::string logReportPage(const std::string& logName) {
    const std::string compressed = KoL::getDirectoryFile("sqlite3 log", logName + std::string(compressedLogSuffix));
    std::string read = logParseWorkFile;
    // The compressed form wins when both forms exist; the plain one is then not looked at.
    if (std::filesystem::exists(compressed)) {
        KoL::printLine("processing compressed " + compressed);
        decompressLog(compressed, logParseWorkFile);
    } else {
        const std::string plain = KoL::getDirectoryFile("sqlite3 log", logName + std::string(plainLogSuffix));
        KoL::printLine("processing " + plain);
        // A log of the program's is never copied, however long it is.
        if (readsInPlace(plain)) read = plain;
        else copyLiveLog(plain, logParseWorkFile);
    }
    KoL::printLine("  parsing log");
    std::string text = joinLines(parseLogDatabase(read));
    // Through a temporary file: a write that fails part way leaves the
    // earlier report whole.
    replaceFileWith("parsed-log-" + logName + ".html", ".", text);
    KoL::printLine("log parsing done!");
    return text;
}

}  // namespace

std::string customLogsPage(const std::optional<std::string>& which) {
    const std::vector<std::string> names = rawLogDirectoryNames();
    if (which) {
        // Decoding comes before the lookup, so "Some%20Name-3" is matched as "Some Name-3".
        if (auto logName = listedLogName(names, KoL::decodeFormComponent(*which))) return logReportPage(*logName);
    }
    return logListPage(names);
}

std::vector<std::string> parseLogDatabase(const std::string& path) {
    SqliteHandle db = openSqliteFile(path, SQLITE_OPEN_READONLY);
    // One read transaction: the rows and every page text read for them come
    // from one state of the log, which its writer may go on from meanwhile.
    sqlite3_busy_timeout(db.get(), 10000);
    // A plain BEGIN takes no snapshot yet; SQLite starts the read at the first SELECT.
    if (int rc = sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr); rc != SQLITE_OK)
        throw KoL::SqliteError(rc, sqlite3_errmsg(db.get()));
    SqliteStatement rows =
        prepareStatement(db.get(), "SELECT idx, requestedurl, retrievedurl, statusbefore, statusafter FROM pageloads;");
    const LogPageloads records = readLogRows(rows.get(), {});
    // Only the statement is finished here. The connection and its transaction must stay open,
    // since writePageLoadGroup still reads through them.
    rows.reset();
    KoL::printLine(path + " length rsgood: " + std::to_string(records.size()));

    // Declared outside the day loop and captured by reference, so one counter of each kind serves
    // the whole report.
    std::int64_t zoneCounter = 1, containerCounter = 1, dayCounter = 1;
    const InnerWriter pageLoads = [&db](RecordRun run) { return writePageLoadGroup(db.get(), run); };
    // Each level gets the label of its own run and the test that splits it for the next writer: a
    // day is split by container, a container by zone, a zone by turn. Changing the nesting means
    // changing writer and test together.
    const InnerWriter zoneLevel = [&](RecordRun run) {
        return writeReportLevel("z", pageLoads, zoneCounter, sameTurn, zoneLabel, run);
    };
    const InnerWriter containerLevel = [&](RecordRun run) {
        return writeReportLevel("c", zoneLevel, containerCounter, sameZone, containerLabel, run);
    };
    std::vector<std::string> dayTexts;
    for (RecordRun day : recordRuns(records, sameDay)) {
        auto texts = writeReportLevel("d", containerLevel, dayCounter, sameContainer, dayLabel, day);
        dayTexts.insert(dayTexts.end(), std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
    }
    // The connection is read-only, so the commit has nothing to store and just ends the read
    // transaction.
    sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
    db.reset();
    return reportDocument(dayTexts);
}

}  // namespace wendgate
