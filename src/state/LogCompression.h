#pragma once
// bzip2 compression of the logs of a character's earlier ascensions, run in a
// background thread after login. A log is never lost on the way: the
// compressed form is written to a temporary file, flushed, checked against
// the original and renamed into place before the original goes, and a
// compressed file that holds anything the original lacks is never replaced.

#include <cstdint>
#include <functional>
#include <string>

namespace wendgate {

// Runs the step while this process holds the log database of that file name
// closed, and keeps anyone from opening it until the step ends; false,
// without running the step, when the log is open (the current ascension's,
// or one a session still writes).
using WhileLogClosed = std::function<bool(const std::string& logFileName, const std::function<void()>& step)>;
// The same for the one file being compressed.
using WhileFileClosed = std::function<bool(const std::function<void()>& step)>;
// For files that nothing in the process writes: runs the step at once.
bool runStepNow(const std::function<void()>& step);

// Run after each piece of compressed output and each piece read back, so
// that a large log does not take the disk from the game.
using Pause = std::function<void()>;
// The program's pause: 100 milliseconds.
void pauseBetweenPieces();

// Compresses the detailed text log and the page-load log of every ascension
// from 1 to currentAscension - 1 that exists, in that order, in the calling
// thread. A log database that is open in this process, or has a journal
// beside it, is left for a later login; a write-ahead log left beside it is
// first moved into it (while nothing has it open). One task runs at a time in the
// process; a second waits for the first. Never throws: a failure ends the
// task with one line on standard error, and the remaining logs wait for a
// later login.
void compressOldLogs(const std::string& characterName, std::int64_t currentAscension,
                     const WhileLogClosed& whileClosed, const Pause& pause = pauseBetweenPieces);

// Compresses the existing file at the path to the path followed by ".bz2"
// and removes the original once the compressed file, flushed to disk,
// decompresses to it byte for byte, and only inside a step of whileClosed
// that finds the original as it was compressed; otherwise the original stays
// and the new compressed file goes again. A ".bz2" already there is checked
// first: when it holds the original, the original is removed; when it holds
// only a beginning of it (an interrupted run), the file is compressed again;
// when it holds anything else, both stay ("Error: " + the quoted path +
// " already exists."). Fails on the first error that stops it; the original
// stays then.
void compressLogFile(const std::string& path, const Pause& pause = pauseBetweenPieces,
                     const WhileFileClosed& whileClosed = runStepNow);

}  // namespace wendgate
