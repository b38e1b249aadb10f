#pragma once
// The built-in page "/custom-logs": the list of the stored ascension logs, or
// the HTML report of the one that `which` names.

#include <optional>
#include <string>

namespace wendgate {

// Without `which`, or with one that names no listed log, the list page;
// otherwise that log's report. Failures reach the caller.
std::string customLogsPage(const std::optional<std::string>& which);

}  // namespace wendgate
