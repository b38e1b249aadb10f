/*
 * Turns file names from a directory listing into an HTML page of links, and matches a requested
 * name against the same kind of listing. The page builder and the lookup take the listing as plain
 * strings, and both drop names that parseLogFileName refuses. The page sorts the parsed entries so
 * that one character's logs lie together, then cuts them into runs and writes a row per run.
 */
#include "state/LogList.h"

#include <algorithm>
#include <filesystem>

#include "base/Regex.h"
#include "base/Util.h"
#include "state/HtmlText.h"

namespace wendgate {

std::optional<LogFileEntry> parseLogFileName(const std::string& name) {
    // The first group is greedy, so the hyphen right before the number splits the name:
    // "a-1-23.ascension-log.sqlite3" gives "a-1" and 23. The pattern's dots match any character,
    // which is why the suffix is compared literally below.
    auto matches =
        KoL::matchGroups("^(.+)-([0-9]+)(.ascension-log.sqlite3|.ascension-log.sqlite3.bz2)$", name);
    if (matches.size() != 1 || matches.front().size() != 3) return std::nullopt;
    const auto& groups = matches.front();
    bool compressed = false;
    if (groups[2] == compressedLogSuffix) compressed = true;
    else if (groups[2] != plainLogSuffix) return std::nullopt;
    auto number = maybeRead<std::int64_t>(groups[1]);
    if (!number) return std::nullopt;
    return LogFileEntry{groups[0], *number, compressed};
}

std::vector<std::string> rawLogDirectoryNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(KoL::getDirectory("sqlite3 log")))
        names.push_back(entry.path().filename().string());
    return names;
}

std::optional<std::string> listedLogName(const std::vector<std::string>& names, const std::string& which) {
    for (const auto& name : names) {
        for (std::string_view suffix : {plainLogSuffix, compressedLogSuffix}) {
            // Equal length leaves no gap or overlap between prefix and suffix, so the match is
            // exact. The result is cut from the listed name, not taken from the request.
            if (name.size() == which.size() + suffix.size() && name.starts_with(which) && name.ends_with(suffix) &&
                parseLogFileName(name))
                return name.substr(0, which.size());
        }
    }
    return std::nullopt;
}

std::string logLink(const LogFileEntry& entry) {
    const std::string number = std::to_string(entry.ascension_number);
    std::string link = "<a href=\"custom-logs?which=" + percentEncode(entry.charname + "-" + number) + "\">" +
                       number + "</a>";
    return entry.compressed ? "<small>" + link + "</small>" : link;
}

std::string logListRow(const std::vector<LogFileEntry>& entries) {
    std::string links;
    for (const auto& entry : entries) {
        if (!links.empty()) links += ", ";
        links += logLink(entry);
    }
    // front() needs at least one entry; logListPage passes no empty run.
    return "<tr><td>" + htmlEscape(entries.front().charname) + "</td><td>" + links + "</td></tr>\n";
}

std::string logListPage(const std::vector<std::string>& names) {
    std::vector<LogFileEntry> entries;
    for (const auto& name : names)
        if (auto entry = parseLogFileName(name)) entries.push_back(std::move(*entry));
    // Entries with equal keys, such as a plain and a compressed log of one ascension, keep the
    // directory's order.
    std::stable_sort(entries.begin(), entries.end(), [](const LogFileEntry& a, const LogFileEntry& b) {
        if (a.charname != b.charname) return a.charname < b.charname;
        return a.ascension_number > b.ascension_number;
    });
    std::string page =
        "<html><body>Click on a log to parse it. Parsing a log takes several minutes, and the format and features "
        "are still being developed.<table>\n";
    for (std::size_t start = 0; start < entries.size();) {
        std::size_t end = start + 1;
        while (end < entries.size() && entries[end].charname == entries[start].charname) ++end;
        page += logListRow({entries.begin() + static_cast<std::ptrdiff_t>(start),
                            entries.begin() + static_cast<std::ptrdiff_t>(end)});
        start = end;
    }
    return page + "</table></body></html>";
}

}  // namespace wendgate
