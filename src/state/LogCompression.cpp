#include "state/LogCompression.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/Notation.h"
#include "base/Util.h"
#include "state/Bzip2.h"
#include "state/CharacterFiles.h"
#include "state/FileBytes.h"

namespace wendgate {
namespace {

namespace fs = std::filesystem;

// The largest piece of a compressed file read back at once.
constexpr std::size_t readBackPieceSize = 32760;

// A log left with its write-ahead log beside it (the program that wrote it
// ended without closing it) holds rows that are only in that log. Opening
// and closing it moves them into the file and removes the log, when nothing
// else has it open; otherwise the log stays and the file is left for later.
void checkpointLeftWriteAheadLog(const std::string& database) {
    if (!fs::exists(database + "-wal")) return;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

std::mutex& compressionTask() {
    static std::mutex task;
    return task;
}

// Fills the buffer unless the file ends first; the number of bytes read.
std::size_t readFully(InputFile& file, char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        std::size_t n = file.read(buffer + total, size - total);
        if (n == 0) break;
        total += n;
    }
    return total;
}

// What a compressed file holds, measured against the original.
enum class ArchiveHolds {
    TheOriginal,
    // Only a beginning of it: a run was cut off, or the log grew since. All
    // the compressed file holds is in the original.
    ABeginningOfIt,
    // Data the original lacks, or no bzip2 stream: it must stay.
    SomethingElse,
};

// Decompresses the compressed file, stopping at the first byte that differs
// from the original. Fails when a file cannot be read.
ArchiveHolds whatTheArchiveHolds(const std::string& compressedPath, const std::string& originalPath,
                                 const Pause& pause) {
    InputFile compressed(compressedPath);
    InputFile original(originalPath);
    struct Differs {};
    std::vector<char> expected;
    try {
        decompressBzip2(
            [&](char* buffer, std::size_t capacity) {
                std::size_t n = compressed.read(buffer, std::min(capacity, readBackPieceSize));
                if (n != 0) pause();
                return n;
            },
            [&](std::string_view piece) {
                expected.resize(piece.size());
                if (readFully(original, expected.data(), piece.size()) != piece.size() ||
                    std::memcmp(expected.data(), piece.data(), piece.size()) != 0)
                    throw Differs{};
            });
    } catch (const Differs&) {
        return ArchiveHolds::SomethingElse;
    } catch (const CutOffBzip2Stream&) {
        return ArchiveHolds::ABeginningOfIt;  // everything it held matched
    } catch (const NotABzip2Stream&) {
        return ArchiveHolds::SomethingElse;
    }
    char extra = 0;
    return original.read(&extra, 1) == 0 ? ArchiveHolds::TheOriginal : ArchiveHolds::ABeginningOfIt;
}

// Which version of a file is on the disk: any write changes its size or its
// modification time.
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;

    bool operator==(const FileVersion&) const = default;
};

std::optional<FileVersion> versionOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileVersion{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// Removes the original once its compressed form is in place, inside a step
// in which nothing in the process can open it, and only when it is still the
// version that was compressed: a row written meanwhile would go with it.
bool removeCompressedOriginal(const std::string& path, const std::optional<FileVersion>& compressedVersion,
                              const WhileFileClosed& whileClosed) {
    bool unchanged = false;
    bool closed = whileClosed([&] {
        unchanged = compressedVersion && versionOf(path) == compressedVersion;
        if (!unchanged) return;
        KoL::printLine("compression ok, removing file " + path);
        fs::remove(path);
    });
    if (!closed) KoL::printLine("not compressing " + path + ": it is open");
    else if (!unchanged) KoL::printLine("not compressing " + path + ": it was written to while it was compressed");
    return closed && unchanged;
}

// Temporary files of runs that were killed part way.
void removeLeftovers(const fs::path& directory, const std::string& temporaryPrefix) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().filename().string().starts_with(temporaryPrefix)) fs::remove(entry.path(), ignored);
    }
}

// Compresses the original into a new temporary file beside it and returns
// its path once it is on the disk and checked; nothing (and no file) when it
// does not match the original.
std::optional<std::string> checkedCompressedCopy(const std::string& path, const std::string& compressedPath,
                                                 const Pause& pause) {
    OutputFile temporary = OutputFile::unique(compressedPath + ".tmpXXXXXX");
    try {
        {
            InputFile original(path);
            temporary.setPermissions(original.permissions());
            compressBzip2([&](char* buffer, std::size_t capacity) { return original.read(buffer, capacity); },
                          [&](std::string_view piece) {
                              temporary.write(piece);
                              pause();
                          });
        }
        temporary.sync();
        temporary.close();
        KoL::printLine("compressed " + path);
        if (whatTheArchiveHolds(temporary.path(), path, pause) == ArchiveHolds::TheOriginal)
            return temporary.path();
        KoL::printLine("Error: compressed file is different from the original.");
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary.path(), ignored);
        throw;
    }
    fs::remove(temporary.path());
    return std::nullopt;
}

}  // namespace

void pauseBetweenPieces() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

bool runStepNow(const std::function<void()>& step) {
    step();
    return true;
}

void compressLogFile(const std::string& path, const Pause& pause, const WhileFileClosed& whileClosed) {
    const std::string compressedPath = path + ".bz2";
    const fs::path directory = fs::path(path).parent_path();
    removeLeftovers(directory, fs::path(compressedPath).filename().string() + ".tmp");
    std::optional<FileVersion> version = versionOf(path);
    if (fs::exists(compressedPath)) {
        switch (whatTheArchiveHolds(compressedPath, path, pause)) {
            case ArchiveHolds::TheOriginal:
                // It may not have been flushed by whoever left it.
                syncFile(compressedPath);
                syncDirectory(directory.string());
                removeCompressedOriginal(path, version, whileClosed);
                return;
            case ArchiveHolds::ABeginningOfIt:
                KoL::printLine("Error: " + quoteText(compressedPath) +
                               " holds only a part of the original; compressing again.");
                break;
            case ArchiveHolds::SomethingElse:
                // Perhaps the only copy of an earlier log of the same name.
                KoL::printLine("Error: " + quoteText(compressedPath) + " already exists.");
                return;
        }
    }
    KoL::printLine("compressing " + path);
    auto checked = checkedCompressedCopy(path, compressedPath, pause);
    if (!checked) return;
    fs::rename(*checked, compressedPath);
    syncDirectory(directory.string());
    // It holds no more than the original, which stays when it is not removed.
    if (!removeCompressedOriginal(path, version, whileClosed)) fs::remove(compressedPath);
}

void compressOldLogs(const std::string& characterName, std::int64_t currentAscension,
                     const WhileLogClosed& whileClosed, const Pause& pause) {
    try {
        std::lock_guard task(compressionTask());
        const std::string& name = checkedCharacterName(characterName);
        for (std::int64_t n = 1; n < currentAscension; ++n) {
            const std::string detailed =
                KoL::getDirectoryFile("detailed log", name + "-" + std::to_string(n) + "-detailed.txt");
            if (fs::exists(detailed)) compressLogFile(detailed, pause);
            const std::string fileName = logDatabaseFileName(name, n);
            const std::string database = KoL::getDirectoryFile("sqlite3 log", fileName);
            if (!fs::exists(database)) continue;
            const WhileFileClosed whileThisLogClosed = [&](const std::function<void()>& step) {
                return whileClosed(fileName, step);
            };
            if (!whileThisLogClosed([&] { checkpointLeftWriteAheadLog(database); })) {
                KoL::printLine("not compressing " + database + ": it is open");
            } else if (fs::exists(database + "-journal") || fs::exists(database + "-wal")) {
                KoL::printLine("not compressing " + database + ": a journal lies beside it");
            } else {
                compressLogFile(database, pause, whileThisLogClosed);
            }
        }
    } catch (const std::exception& e) {
        KoL::printErrorLine("Log compression stopped: " + KoL::failureText(e));
    } catch (...) {
        KoL::printErrorLine("Log compression stopped: unknown failure");
    }
}

}  // namespace wendgate
