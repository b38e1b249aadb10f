#include "state/LogCompression.h"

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

// Whether the compressed file decompresses to the original byte for byte;
// stops at the first difference. Fails when the compressed file is no
// single complete bzip2 stream or a file cannot be read.
bool holdsTheOriginal(const std::string& compressedPath, const std::string& originalPath, const Pause& pause) {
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
        return false;
    }
    char extra = 0;
    return original.read(&extra, 1) == 0;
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
        if (holdsTheOriginal(temporary.path(), path, pause)) return temporary.path();
        KoL::printLine("Error: compressed file is different from the original.");
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary.path(), ignored);
        throw;
    }
    fs::remove(temporary.path());
    return std::nullopt;
}

void removeOriginal(const std::string& path) {
    KoL::printLine("compression ok, removing file " + path);
    fs::remove(path);
}

}  // namespace

void pauseBetweenPieces() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

void compressLogFile(const std::string& path, const Pause& pause) {
    const std::string compressedPath = path + ".bz2";
    const fs::path directory = fs::path(path).parent_path();
    removeLeftovers(directory, fs::path(compressedPath).filename().string() + ".tmp");
    if (fs::exists(compressedPath)) {
        bool matches = false;
        try {
            matches = holdsTheOriginal(compressedPath, path, pause);
        } catch (const std::exception&) {
        }
        if (matches) {
            // It may not have been flushed by whoever left it.
            syncFile(compressedPath);
            syncDirectory(directory.string());
            return removeOriginal(path);
        }
        KoL::printLine("Error: " + quoteText(compressedPath) + " does not hold the original; compressing again.");
    }
    KoL::printLine("compressing " + path);
    auto checked = checkedCompressedCopy(path, compressedPath, pause);
    if (!checked) return;
    fs::rename(*checked, compressedPath);
    syncDirectory(directory.string());
    removeOriginal(path);
}

void compressOldLogs(const std::string& characterName, std::int64_t currentAscension,
                     const OpenLogCheck& isOpenInProcess, const Pause& pause) {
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
            if (isOpenInProcess(fileName)) {
                KoL::printLine("not compressing " + database + ": it is open");
            } else if (fs::exists(database + "-journal") || fs::exists(database + "-wal")) {
                KoL::printLine("not compressing " + database + ": a journal lies beside it");
            } else {
                compressLogFile(database, pause);
            }
        }
    } catch (const std::exception& e) {
        KoL::printErrorLine("Log compression stopped: " + KoL::failureText(e));
    } catch (...) {
        KoL::printErrorLine("Log compression stopped: unknown failure");
    }
}

}  // namespace wendgate
