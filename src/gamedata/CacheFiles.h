#pragma once
// The cache files under "cache/data/": each holds the text form of exactly
// one value and nothing after it, is replaced whole (readers see the old
// file or the new one, never a part) and is read back whole.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/Notation.h"

namespace wendgate {

// A list of (key, value) texts: an item, a fax-bot monster, a choice spoiler.
using Record = std::vector<std::pair<std::string, std::string>>;

// The value of the first pair with the key.
inline const std::string* firstValue(const Record& record, std::string_view key) {
    for (const auto& [name, value] : record)
        if (name == key) return &value;
    return nullptr;
}

inline constexpr std::string_view itemsFile = "items";
inline constexpr std::string_view recipesFile = "recipes";
inline constexpr std::string_view semiraresFile = "semirares";
inline constexpr std::string_view choiceSpoilersFile = "choice-spoilers";
inline constexpr std::string_view pulverizeGroupsFile = "pulverize-groups";
inline constexpr std::string_view faxbotMonsterListFile = "faxbot-monsterlist";
inline constexpr std::string_view lastUpdateFile = "last_update";
inline constexpr std::string_view lastAttemptFile = "last_attempt";

struct CacheDirectory {
    std::string path = "cache/data";  // relative to the working directory

    std::string file(std::string_view name) const { return path + "/" + std::string(name); }
};

// Creates the directory (and its parents) when missing.
void ensureCacheDirectory(const CacheDirectory& directory);

// Replaces the file with exactly the text.
void writeCacheFile(const CacheDirectory& directory, std::string_view name, const std::string& text);

// A stage's list, written unless it is empty while the file holds data: a
// source that yielded nothing (a changed layout, a page of another kind)
// must not wipe the cache. The file then keeps its data and one line naming
// the source is printed; the update goes on with its other stages and still
// counts as done, so a source that always reads empty is not downloaded
// again every two hours with all the others.
template <class T>
void replaceCacheList(const CacheDirectory& directory, std::string_view name, const std::vector<T>& list,
                      std::string_view source);

// The whole file; nothing when it does not exist. Other failures raise.
std::optional<std::string> readCacheText(const std::string& path);
// The whole file; a missing one fails with the file system's message.
std::string readCacheFile(const std::string& path);

// The file's value: a missing file fails with the file system's message, a
// text that is not exactly one value of the type with an InternalError
// naming the file.
template <class T>
T readCacheValue(const std::string& path) {
    if (auto value = maybeRead<T>(readCacheFile(path))) return std::move(*value);
    throw KoL::InternalError("Cache file " + path + " does not hold one value of type " + notationName<T>());
}

// Whether the file holds something other than nothing or the empty list.
bool cacheFileHoldsData(const std::string& path);

template <class T>
void replaceCacheList(const CacheDirectory& directory, std::string_view name, const std::vector<T>& list,
                      std::string_view source) {
    if (list.empty() && cacheFileHoldsData(directory.file(name))) {
        KoL::printLine("Nothing read from " + std::string(source) + ": " + directory.file(name) + " keeps its data");
        return;
    }
    writeCacheFile(directory, name, show(list));
}

}  // namespace wendgate
