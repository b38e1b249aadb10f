#pragma once
// The HTML report of one ascension log: day, zone container and zone as
// nested collapsible blocks, each headed by its turn range, its label and
// the change of the raw stats, and one line per run of page loads that spent
// turns, named after what the turns went to. Labels and paths (outside
// text) are HTML-escaped; names found in the pages stay as they are, being
// the game's HTML already.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/LogRowReader.h"

struct sqlite3;

namespace wendgate {

using RecordRun = std::span<const LogPageload>;
// Writes the texts of one group of records (never empty).
using InnerWriter = std::function<std::vector<std::string>(RecordRun)>;
// Whether a record belongs to the run that starts at `first`.
using SubGrouping = std::function<bool(const LogPageload& first, const LogPageload& next)>;
// The plain-text label of a group.
using GroupLabel = std::function<std::string(RecordRun)>;

// Maximal runs: each takes the records after its first for which
// `sameRun(first, record)` holds.
std::vector<RecordRun> recordRuns(RecordRun records, const SubGrouping& sameRun);

// The 25 head lines, the day texts, "</body>" and "</html>".
std::vector<std::string> reportDocument(const std::vector<std::string>& dayTexts);

// One group of a level: takes the group's number from the counter (and
// advances it) before the inner groups take theirs, runs the inner writer on
// each run and returns one text: a block without details when the inner
// writer wrote nothing, the inner text alone when it wrote one, otherwise a
// block whose "[+]" link unfolds the inner texts.
std::vector<std::string> writeReportLevel(const std::string& prefix, const InnerWriter& inner,
                                          std::int64_t& counter, const SubGrouping& sameRun,
                                          const GroupLabel& label, RecordRun records);

// Nothing for a turn run that spent no turn; otherwise its turn line.
std::vector<std::string> writePageLoadGroup(sqlite3* db, RecordRun turnRun);

// What the run's turns went to, read from its page texts from the last
// record backwards; "??? " forms when nothing names it.
std::string describePageLoads(sqlite3* db, RecordRun turnRun);

// The monster fought, the name atop a results box, or the box title.
std::optional<std::string> pageName(std::string_view pageText);

// `format` is "(%s)" (a turn line) or "[%s]" (a level header).
std::string turnRangeSpan(std::string_view format, RecordRun records);
// "#" when no turn was spent, else the first and last turn spent.
std::string format_number_range(RecordRun records);
// "(+1 mus, -2 mys, +0 mox)" from the first record's stats to the last's.
std::string statChangeText(RecordRun records);

}  // namespace wendgate
