#pragma once
// The list of the stored ascension logs in the raw log directory, as the
// "/custom-logs" page shows it: one table row per character, one link per
// ascension, compressed logs in small print.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendgate {

inline constexpr std::string_view plainLogSuffix = ".ascension-log.sqlite3";
inline constexpr std::string_view compressedLogSuffix = ".ascension-log.sqlite3.bz2";

struct LogFileEntry {
    std::string charname;
    std::int64_t ascension_number = 0;
    bool compressed = false;

    bool operator==(const LogFileEntry&) const = default;
};

// A log's file name: the character name (which may hold hyphens and
// digits), a hyphen, the ascension number and one of the two suffixes.
// Nothing for any other name, and for a number too large to hold.
std::optional<LogFileEntry> parseLogFileName(const std::string& name);

// The bare names in the raw log directory, in the directory's order.
std::vector<std::string> rawLogDirectoryNames();

// The name of the listed log that `which` names exactly (`which` followed
// by one of the suffixes is a listed log file), taken from the listing.
std::optional<std::string> listedLogName(const std::vector<std::string>& names, const std::string& which);

// The link to one log's report; the name is percent-encoded in it.
std::string logLink(const LogFileEntry& entry);
// The table row of one character's entries.
std::string logListRow(const std::vector<LogFileEntry>& entries);
// The whole list page for the directory's names: characters in byte order,
// each one's ascensions from the newest.
std::string logListPage(const std::vector<std::string>& names);

}  // namespace wendgate
