/*
 * Cuts item groups out of a user script's text with regular expressions and stores them in a cache
 * file. Parsing first collects the worthless items and the pairs of item and group index, then
 * walks the quoted names and joins pairs to names by position, counted from 0. An update downloads
 * and parses before it replaces the list, so malformed data leaves the old file in place.
 */
#include "gamedata/PulverizeGroups.h"

#include <algorithm>
#include <iterator>

#include "base/Regex.h"
#include "gamedata/Download.h"
#include "gamedata/ScriptTables.h"

namespace wendgate {
namespace {

[[noreturn]] void malformed() { throw KoL::InternalError("Error parsing pulverize data"); }

// Joins the lines without a separator, so an entry broken between two lines can still match. A
// table that is not found gives an empty text and therefore no matches.
std::string block(const std::vector<std::string_view>& lines, std::string_view key) {
    std::string joined;
    for (std::string_view line : tableLines(lines, key, "});"))
        joined += line;
    return joined;
}

// A digit run as a number; one too large for the number type is malformed.
template <class Int>
Int number(const std::string& digits) {
    auto value = maybeRead<Int>(digits);
    if (!value) malformed();
    return *value;
}

}  // namespace

std::vector<PulverizeGroup> parsePulverizeGroups(std::string_view source) {
    std::vector<std::string_view> lines = splitLines(source);

    std::vector<std::int64_t> worthless;
    for (auto& groups : KoL::matchGroups("([0-9]+):1", block(lines, "var worthless")))
        worthless.push_back(number<std::int64_t>(groups.at(0)));

    std::vector<std::pair<std::int64_t, std::int32_t>> entries;  // item id, group index
    for (auto& entry : KoL::matchGroups("([0-9]+:\\[[0-9,]+\\])", block(lines, "var groupList"))) {
        // Takes only the first number of the list: 123:[4,50] puts item 123 in group 4. An entry
        // such as 5:[,3] passes the outer pattern but not this one, and counts as malformed.
        auto parts = KoL::matchGroups("([0-9]+):\\[([0-9]+)", entry.at(0));
        if (parts.size() != 1) malformed();
        entries.emplace_back(number<std::int64_t>(parts[0].at(0)), number<std::int32_t>(parts[0].at(1)));
    }

    std::vector<std::string_view> namesLines;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(namesLines),
                 [](std::string_view line) { return line.find("var groupNames") != std::string_view::npos; });
    // The names are read from this single line, and their order on it gives the group indexes, so
    // zero or several such lines are refused.
    if (namesLines.size() != 1) malformed();

    std::vector<PulverizeGroup> groups;
    std::int64_t position = 0;
    for (auto& name : KoL::matchGroups("\"([^\"]+)\"", namesLines.at(0))) {
        PulverizeGroup group{name.at(0), {}};
        // Items keep the order of the entries in the script; a name that no entry points to still
        // gives a group, with an empty list.
        for (const auto& [item, index] : entries)
            if (index == position) group.second.push_back(item);
        if (group.first == "Worthless") group.second.insert(group.second.end(), worthless.begin(), worthless.end());
        groups.push_back(std::move(group));
        ++position;
    }
    return groups;
}

void updatePulverizeGroups(const DataSources& sources, const CacheDirectory& cache) {
    std::vector<PulverizeGroup> groups =
        parsePulverizeGroups(downloadWithMirror(sources, userScriptUrl(sources, "67792.user.js")));
    replaceCacheList(cache, pulverizeGroupsFile, groups, "67792.user.js");
}

std::vector<PulverizeGroup> readPulverizeGroups(const CacheDirectory& cache) {
    return readCacheValue<std::vector<PulverizeGroup>>(cache.file(pulverizeGroupsFile));
}

}  // namespace wendgate
