#pragma once
// bzip2 compression of the logs of a character's earlier ascensions, run in a
// background thread after login. A log is never lost on the way: the
// compressed form is written to a temporary file, flushed, checked against
// the original and renamed into place before the original goes.

#include <cstdint>
#include <functional>
#include <string>

namespace wendgate {

// Tells whether this process holds the log database of that file name open
// (the current ascension's, or one a session still holds); such a log is
// skipped.
using OpenLogCheck = std::function<bool(const std::string& logFileName)>;

// Run after each piece of compressed output and each piece read back, so
// that a large log does not take the disk from the game.
using Pause = std::function<void()>;
// The program's pause: 100 milliseconds.
void pauseBetweenPieces();

// Compresses the detailed text log and the page-load log of every ascension
// from 1 to currentAscension - 1 that exists, in that order, in the calling
// thread. A log database that is open in this process or has a journal
// beside it is left for a later login. One task runs at a time in the
// process; a second waits for the first. Never throws: a failure ends the
// task with one line on standard error, and the remaining logs wait for a
// later login.
void compressOldLogs(const std::string& characterName, std::int64_t currentAscension,
                     const OpenLogCheck& isOpenInProcess, const Pause& pause = pauseBetweenPieces);

// Compresses the existing file at the path to the path followed by ".bz2"
// and removes the original once the compressed file, flushed to disk,
// decompresses to it byte for byte. A ".bz2" already there (an interrupted
// run) is checked instead: the original is removed when it matches,
// otherwise the file is compressed again. Fails on the first error that
// stops it; the original stays then.
void compressLogFile(const std::string& path, const Pause& pause = pauseBetweenPieces);

}  // namespace wendgate
