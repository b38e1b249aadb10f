/*
 * Creates the cache directory and reads or replaces whole files. The readers build on
 * readCacheText, which reports a missing file as nullopt: readCacheFile turns that into an error,
 * cacheFileHoldsData into false, so that replaceCacheList may write a first, even empty, list.
 */
#include "gamedata/CacheFiles.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/FileReplacement.h"

namespace wendgate {

void ensureCacheDirectory(const CacheDirectory& directory) {
    std::error_code error;
    // A directory that already exists sets no error, so repeated calls do no harm.
    std::filesystem::create_directories(directory.path, error);
    if (error) throw KoL::UserError(directory.path + ": cannot be created: " + error.message());
}

void writeCacheFile(const CacheDirectory& directory, std::string_view name, const std::string& text) {
    replaceFileWith(directory.file(name), directory.path, text);
}

std::optional<std::string> readCacheText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        int error = errno;
        std::error_code ignored;
        // Absence is an ordinary answer here; a file that exists but does not open must raise, or
        // it would pass for a missing one.
        if (!std::filesystem::exists(path, ignored)) return std::nullopt;
        throw KoL::UserError(path + ": cannot be opened: " + std::strerror(error));
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) throw KoL::UserError(path + ": cannot be read");
    return contents.str();
}

std::string readCacheFile(const std::string& path) {
    std::optional<std::string> text = readCacheText(path);
    if (!text) throw KoL::UserError(path + ": no such file");
    return std::move(*text);
}

bool cacheFileHoldsData(const std::string& path) {
    std::optional<std::string> text = readCacheText(path);
    if (!text) return false;
    std::string_view trimmed = *text;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front())))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back())))
        trimmed.remove_suffix(1);
    // The text " []\n" trims to "[]" and counts as no data; "[ ]" counts as data, since blanks
    // inside the brackets stay.
    return !trimmed.empty() && trimmed != "[]";
}

}  // namespace wendgate
