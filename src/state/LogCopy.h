#pragma once
// The private copy of a stored log that a report reads, so the report never
// works on the stored log itself.

#include <string>

namespace wendgate {

// Copies the log database through SQLite's backup interface: a log that is
// still being written (by this process or another) is copied between two
// writes, never torn. The work file is emptied first.
void copyLiveLog(const std::string& logPath, const std::string& workPath);

// Whether the log writes ahead in a log (WAL), as every log the program has
// written to does: a report reads such a log in place, in one read
// transaction, which sees one state of it while its writer goes on, instead
// of copying it first.
bool readsInPlace(const std::string& logPath);

// Decompresses the one bzip2 stream of the compressed log into the work
// file as it comes. The work file is emptied first.
void decompressLog(const std::string& compressedPath, const std::string& workPath);

}  // namespace wendgate
