/*
 * Builds report text from spans of page-load records. writeReportLevel cuts its records into runs
 * and hands them to an inner writer, which can be another level or writePageLoadGroup; the texts
 * come back up and are wrapped in a block or passed on. Spans are views, so the records must
 * outlive the calls, and their order matters because ranges and stat changes come from the first
 * and last record. Page texts are fetched from the database by log index while a turn line is
 * being named.
 */
#include "state/LogReport.h"


#include "base/Exceptions.h"
#include "base/Regex.h"
#include "base/Util.h"
#include "state/HtmlText.h"

namespace wendgate {
namespace {

[[noreturn]] void fail(const std::string& message) { throw KoL::UserError(message); }

std::int64_t difference(std::int64_t after, std::int64_t before) {
    std::int64_t result = 0;
    // The builtin reports overflow instead of wrapping, so a difference beyond 64 bits ends in a
    // failure, not a wrong number.
    if (__builtin_sub_overflow(after, before, &result))
        fail("stat change out of range: " + std::to_string(before) + " to " + std::to_string(after));
    return result;
}

std::string signedNumber(std::int64_t n) { return (n >= 0 ? "+" : "") + std::to_string(n); }

bool isAdventurePage(const std::string& path) {
    return path == "/adventure.php" || path == "/choice.php" || path == "/fight.php";
}

std::string pageTextOf(sqlite3* db, std::int64_t logidx) {
    auto rows = KoL::doDbQuery(db, "SELECT pagetext FROM pageloads WHERE idx = ?;", {std::to_string(logidx)});
    // A missing row, a duplicate idx or a NULL page text fails here, so the value moved out below
    // exists.
    if (rows.size() != 1 || rows.front().size() != 1 || !rows.front().front())
        fail("the page text of log row " + std::to_string(logidx) + " is not one value");
    return std::move(*rows.front().front());
}

// The one group of the pattern's only match in the text; nothing for no
// match or several.
std::optional<std::string> onlyMatch(std::string_view pattern, std::string_view text) {
    auto matches = KoL::matchGroups(pattern, text);
    if (matches.size() != 1) return std::nullopt;
    return std::move(matches.front().front());
}

}  // namespace

std::vector<RecordRun> recordRuns(RecordRun records, const SubGrouping& sameRun) {
    std::vector<RecordRun> runs;
    std::size_t start = 0;
    while (start < records.size()) {
        // Records are compared with the run's first one, not with their neighbour. Starting one
        // past start gives a run at least one record, so the loop advances and inner writers may
        // use front().
        std::size_t end = start + 1;
        while (end < records.size() && sameRun(records[start], records[end])) ++end;
        runs.push_back(records.subspan(start, end - start));
        start = end;
    }
    return runs;
}

std::vector<std::string> reportDocument(const std::vector<std::string>& dayTexts) {
    std::vector<std::string> lines = {
        "<html>",
        "<head>",
        "  <style>",
        "    body { font-family: monospace; }",
        "    .expander { color: green; }",
        "    .turnrange { color: blue; }",
        "    .turnrange.pageload { color: darkcyan; }",
        "    .inside { min-width: 12em; }",
        "    .details { margin-left: 20px; color: dimgray; display: none; }",
        "  </style>",
        "  <script type=\"text/javascript\">",
        "    function toggle(t, id) {",
        "      if (id.style.display == 'block') {",
        "        t.innerHTML = '[+]'",
        "        id.style.display = 'none'",
        "        return false",
        "      } else {",
        "        t.innerHTML = '[-]'",
        "        id.style.display = 'block'",
        "        return false",
        "      }",
        "    }",
        "  </script>",
        "</head>",
        "<body>",
    };
    lines.insert(lines.end(), dayTexts.begin(), dayTexts.end());
    lines.push_back("</body>");
    lines.push_back("</html>");
    return lines;
}

std::vector<std::string> writeReportLevel(const std::string& prefix, const InnerWriter& inner,
                                          std::int64_t& counter, const SubGrouping& sameRun,
                                          const GroupLabel& label, RecordRun records) {
    // Taken before the inner writers run, so an outer block has a lower number than its inner
    // ones. The number stays used up when no block is written, which leaves gaps but no repeats.
    const std::string n = std::to_string(counter++);
    std::vector<std::string> innerTexts;
    for (RecordRun run : recordRuns(records, sameRun)) {
        auto texts = inner(run);
        innerTexts.insert(innerTexts.end(), std::make_move_iterator(texts.begin()),
                          std::make_move_iterator(texts.end()));
    }
    // A lone inner text goes up without a heading from this level; the label and stat change are
    // then not computed.
    if (innerTexts.size() == 1) return innerTexts;
    const std::string title = turnRangeSpan("[%s]", records) + " " + htmlEscape(label(records));
    const std::string change = statChangeText(records);
    std::string block = "<div id=\"" + prefix + n + "\" class=\"" + prefix + "\">\n";
    if (innerTexts.empty()) {
        block += title + " " + change + "<br>\n";
    } else {
        // The id stands unquoted in the onclick script, where the browser resolves it as a global
        // name for the element, so it must be a valid script identifier: prefix "day" and number 3
        // give "dayd3".
        const std::string detailsId = prefix + "d" + n;
        block += title + " " + change + " <a href=\"#\" onclick=\"return toggle(this, " + detailsId +
                 ");\" class=\"expander\">[+]</a><br>\n";
        block += "  <div id=\"" + detailsId + "\" class=\"details\">\n";
        for (const auto& text : innerTexts) block += text;
        block += "  </div>\n";
    }
    block += "</div>\n";
    return {std::move(block)};
}

std::vector<std::string> writePageLoadGroup(sqlite3* db, RecordRun turnRun) {
    if (turnRun.front().turn_before == turnRun.back().turn_after) return {};
    return {turnRangeSpan("(%s)", turnRun) + " " + describePageLoads(db, turnRun) + "<br>\n"};
}

std::string describePageLoads(sqlite3* db, RecordRun turnRun) {
    std::optional<std::string> remembered;
    for (auto record = turnRun.rbegin(); record != turnRun.rend(); ++record) {
        const std::string pageText = pageTextOf(db, record->logidx);
        const std::string& path = record->effuri.path;
        const bool adventure = isAdventurePage(path);
        if (auto name = pageName(pageText); name && (record->turn_before != record->turn_after || adventure))
            return *name;
        if (adventure && (!remembered || *remembered == path)) {
            remembered = path;
            continue;
        }
        return "??? " + htmlEscape(remembered.value_or("?")) + " <- " + htmlEscape(path) + " ???";
    }
    return "??? " + htmlEscape(remembered.value_or("?")) + " ???";
}

std::optional<std::string> pageName(std::string_view pageText) {
    if (auto monster = onlyMatch(">You're fighting <span id='monname'>([^<]*)</span><", pageText)) return monster;
    if (auto result = onlyMatch("<td style=\"color: white;\" align=center bgcolor=blue><b>[a-zA-Z]* Results:</b>"
                                "</td></tr><tr><td style=\"padding: 5px; border: 1px solid blue;\"><center>"
                                "<table><tr><td><center><b>([^<]*)</b>",
                                pageText))
        return result;
    auto title = onlyMatch("<tr><td style=\"color: white;\" align=center bgcolor=blue><b>([^<]+)</b></td></tr>",
                           pageText);
    // A bare results heading does not tell what was met, so the page counts as unnamed.
    if (title && *title != "Adventure Results:" && *title != "Results:") return title;
    return std::nullopt;
}

std::string turnRangeSpan(std::string_view format, RecordRun records) {
    std::string text(format);
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, format_number_range(records));
    return std::string("<span class=\"turnrange inside") + (format == "(%s)" ? " pageload" : "") + "\">" + text +
           "</span>";
}

std::string format_number_range(RecordRun records) {
    const std::int64_t a = records.front().turn_before;
    const std::int64_t b = records.back().turn_after;
    // turn_after is one past the last turn spent: 5 to 8 gives "5-7", and 5 to 6 gives "5". Equal
    // and backward counts are dealt with first, so b - 1 cannot overflow.
    if (a == b) return "#";
    if (a > b) fail("turn counts run backwards: from " + std::to_string(a) + " to " + std::to_string(b));
    if (a == b - 1) return std::to_string(a);
    return std::to_string(a) + "-" + std::to_string(b - 1);
}

std::string statChangeText(RecordRun records) {
    // Changes inside the run cancel out: 10 up to 15 and back to 12 shows as "+2".
    const RawStats& first = records.front().stats_before;
    const RawStats& last = records.back().stats_after;
    return "(" + signedNumber(difference(last.muscle, first.muscle)) + " mus, " +
           signedNumber(difference(last.mysticality, first.mysticality)) + " mys, " +
           signedNumber(difference(last.moxie, first.moxie)) + " mox)";
}

}  // namespace wendgate
