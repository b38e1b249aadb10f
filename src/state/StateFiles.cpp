/*
 * Reads and writes state maps as text files and runs read-change-write cycles on one file one
 * after another. The lock is taken in modifyMapFile alone and held over the whole cycle; a
 * separate readMapFromFile and writeMapToFile can still overwrite a change made between them.
 */
#include "state/StateFiles.h"

#include <map>
#include <memory>
#include <mutex>

#include "base/FileReading.h"
#include "base/FileReplacement.h"
#include "base/Notation.h"
#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/Util.h"

namespace wendgate {
namespace {

// One lock per state file path, for the life of the process.
std::mutex& fileLock(const std::string& path) {
    static std::mutex tableMutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard guard(tableMutex);
    auto& lock = locks[path];
    // Entries are never removed and each mutex sits behind a pointer, so the returned reference
    // outlives the hold on tableMutex.
    if (!lock) lock = std::make_unique<std::mutex>();
    return *lock;
}

}  // namespace

KoL::StateMap readMapFromFile(const std::string& fileName) {
    auto text = readFileIfExists(KoL::getDirectoryFile("state", fileName));
    if (!text) {
        KoL::printLine("State file " + fileName + " does not already exist.");
        return {};
    }
    std::string_view content = *text;
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    auto map = maybeRead<KoL::StateMap>(content);
    if (!map) throw KoL::InternalError("Error parsing file: " + fileName);
    return std::move(*map);
}

void writeMapToFile(const std::string& fileName, const KoL::StateMap& map) {
    writeFileViaTemp(KoL::getDirectoryFile("state", fileName), KoL::getDirectory("state"), show(map));
}

void modifyMapFile(const std::string& fileName, const std::function<void(KoL::StateMap&)>& change) {
    std::lock_guard guard(fileLock(KoL::getDirectoryFile("state", fileName)));
    KoL::StateMap map = readMapFromFile(fileName);
    // The lock is not recursive, so `change` must not call modifyMapFile for this file. If it
    // throws, nothing is written.
    change(map);
    writeMapToFile(fileName, map);
}

}  // namespace wendgate
