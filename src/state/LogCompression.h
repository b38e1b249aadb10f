#pragma once
// bzip2 compression of the logs of a character's earlier ascensions, run in a
// background thread after login; a log is never lost on the way.

#include <cstdint>
#include <functional>
#include <string>

namespace wendgate {

// Tells whether this process holds the log database of that file name open
// (the current ascension's, or one a session still holds); such a log is
// skipped.
using OpenLogCheck = std::function<bool(const std::string& logFileName)>;

// Compresses the page-load log and the detailed text log of every ascension
// from 1 to currentAscension - 1 that exists, in the calling thread.
void compressOldLogs(const std::string& characterName, std::int64_t currentAscension,
                     const OpenLogCheck& isOpenInProcess);

}  // namespace wendgate
