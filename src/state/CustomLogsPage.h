#pragma once
// The built-in page "/custom-logs": the list of the stored ascension logs, or
// the HTML report of the one that `which` names.

#include <optional>
#include <string>
#include <vector>

namespace wendgate {

// The work file, in the working directory, that holds the copy a report reads.
inline constexpr const char* logParseWorkFile = "temp-logparse-file.sqlite3";

// `which` is the value as it stands in the query (what "which=([^.]+)"
// captured), still percent-encoded: it is decoded here, then used only when
// it names a listed log exactly. Without `which`, or with one that names no
// listed log, the list page; otherwise that log's report, which is also
// written to "parsed-log-<name>.html" in the working directory. Failures
// reach the caller.
std::string customLogsPage(const std::optional<std::string>& which);

// The lines of the report of the log database at the path.
std::vector<std::string> parseLogDatabase(const std::string& path);

}  // namespace wendgate
