/*
 * Reads a file in binary through stdio, keeping a missing file apart from other open failures.
 */
#include "base/FileReading.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Exceptions.h"

namespace wendgate {
namespace {

KoL::UserError openFailure(const std::string& path, int error) {
    return KoL::UserError(path + ": openFile: " + std::strerror(error));
}

}  // namespace

std::optional<std::string> readFileIfExists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (errno == ENOENT) return std::nullopt;
        throw openFailure(path, errno);
    }
    std::string text;
    char buffer[8192];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    // errno is saved before fclose can change it, and the throw waits until the file is closed.
    int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error) throw KoL::UserError(path + ": read: " + std::strerror(error));
    return text;
}

std::string readWholeFile(const std::string& path) {
    if (auto text = readFileIfExists(path)) return std::move(*text);
    // An empty result arises only from ENOENT, so that code is passed without consulting errno
    // again.
    throw openFailure(path, ENOENT);
}

}  // namespace wendgate
