/*
 * Fills a fresh temporary file, syncs and closes it, and only then renames it over the target, so
 * a failure before the rename leaves the target untouched.
 */
#include "base/FileReplacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Exceptions.h"

namespace wendgate {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw KoL::UserError(path + ": " + what + ": " + std::strerror(error));
}

}  // namespace

void writeFileViaTemp(const std::string& targetPath, const std::string& directory, const std::string& contents) {
    replaceFileWith(targetPath, directory, contents + "\n");
}

void replaceFileWith(const std::string& targetPath, const std::string& directory, const std::string& data) {
    std::string base = directory;
    if (!base.empty() && base.back() != '/') base += '/';
    std::string tempPath;
    int fd = -1;
    // Counts up from the process id while names are taken; O_EXCL refuses an existing file instead
    // of opening it. If temp-file812.tmp exists, 813 is tried next.
    for (long n = static_cast<long>(getpid());; ++n) {
        tempPath = base + "temp-file" + std::to_string(n) + ".tmp";
        fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) break;
        if (errno != EEXIST) fail("openTempFile", tempPath, errno);
    }
    auto abandon = [&](const char* what) {
        // Saved first, because close and unlink may overwrite errno.
        int error = errno;
        if (fd >= 0) close(fd);
        unlink(tempPath.c_str());
        fail(what, tempPath, error);
    };
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t n = write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon("write");
        }
        // A write may accept fewer bytes than offered, so the next round continues after those
        // taken.
        written += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) abandon("fsync");
    int closing = close(fd);
    // Cleared before the checks so that abandon does not close the descriptor twice.
    fd = -1;
    if (closing != 0) abandon("close");
    if (std::rename(tempPath.c_str(), targetPath.c_str()) != 0) abandon("rename");
}

}  // namespace wendgate
