/*
 * Selects a run of lines with two substring searches and returns views, so the text behind them
 * must outlive the result.
 */
#include "gamedata/ScriptTables.h"

#include <algorithm>

namespace wendgate {

std::vector<std::string_view> tableLines(const std::vector<std::string_view>& lines, std::string_view start,
                                         std::string_view end) {
    auto contains = [](std::string_view text) {
        return [text](std::string_view line) { return line.find(text) != std::string_view::npos; };
    };
    auto first = std::find_if(lines.begin(), lines.end(), contains(start));
    // The search starts at the opening line itself, so a table closed on that line gives nothing.
    // Without a closing line the run goes to the end.
    auto last = std::find_if(first, lines.end(), contains(end));
    return std::vector<std::string_view>(first, last);
}

}  // namespace wendgate
