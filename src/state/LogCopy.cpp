#include "state/LogCopy.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/Exceptions.h"
#include "state/Bzip2.h"
#include "state/FileBytes.h"
#include "state/SqliteFile.h"

namespace wendgate {
namespace {

// How long a copy waits for a writer of the log to finish its write.
constexpr int busyMilliseconds = 10000;

// A journal of an earlier copy would be rolled back into the new one, and
// the write-ahead log of an earlier one read into it.
void emptyWorkFile(const std::string& workPath) {
    for (const char* beside : {"-journal", "-wal", "-shm"}) std::filesystem::remove(workPath + beside);
    OutputFile::truncating(workPath).close();
}

}  // namespace

void copyLiveLog(const std::string& logPath, const std::string& workPath) {
    emptyWorkFile(workPath);
    // Read-write (never created) so that SQLite rolls back a journal that a
    // crashed writer left: the copy then holds the log's last complete state.
    SqliteHandle log = openSqliteFile(logPath, SQLITE_OPEN_READWRITE);
    SqliteHandle work = openSqliteFile(workPath, SQLITE_OPEN_READWRITE);
    sqlite3_busy_timeout(log.get(), busyMilliseconds);
    sqlite3_backup* backup = sqlite3_backup_init(work.get(), "main", log.get(), "main");
    if (!backup) throw KoL::SqliteError(sqlite3_errcode(work.get()), sqlite3_errmsg(work.get()));
    // One step copies every page under one read lock, so no write lands
    // halfway; a writer that holds the log makes the step busy, and it is
    // tried again until the writer is done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyMilliseconds);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (std::chrono::steady_clock::now() > deadline) break;
        sqlite3_sleep(20);
    }
    int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) throw KoL::SqliteError(rc, "copying " + logPath);
    if (finished != SQLITE_OK) throw KoL::SqliteError(finished, sqlite3_errmsg(work.get()));
}

bool readsInPlace(const std::string& logPath) {
    // The file format's read and write versions, bytes 18 and 19 of the
    // header: 2 for a write-ahead log.
    unsigned char header[20] = {};
    std::FILE* file = std::fopen(logPath.c_str(), "rb");
    if (!file) return false;
    bool whole = std::fread(header, 1, sizeof header, file) == sizeof header;
    std::fclose(file);
    return whole && header[18] == 2 && header[19] == 2;
}

void decompressLog(const std::string& compressedPath, const std::string& workPath) {
    emptyWorkFile(workPath);
    OutputFile work = OutputFile::truncating(workPath);
    InputFile compressed(compressedPath);
    decompressBzip2([&](char* buffer, std::size_t capacity) { return compressed.read(buffer, capacity); },
                    [&](std::string_view bytes) { work.write(bytes); });
    work.close();
}

}  // namespace wendgate
