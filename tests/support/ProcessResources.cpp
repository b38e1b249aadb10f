#include "support/ProcessResources.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace testsupport {

ProcessResources processResources() {
    namespace fs = std::filesystem;
    ProcessResources held;
    std::error_code ignored;
    for (auto it = fs::directory_iterator("/proc/self/task", ignored); it != fs::directory_iterator(); ++it)
        ++held.threads;
    for (auto it = fs::directory_iterator("/proc/self/fd", ignored); it != fs::directory_iterator(); ++it) {
        // The iterator's own descriptor is listed too; it is gone once the
        // loop ends, so it is not counted.
        fs::path target = fs::read_symlink(it->path(), ignored);
        if (ignored) continue;
        if (target.string().rfind("/proc/", 0) == 0 && target.string().find("/fd") != std::string::npos) continue;
        ++held.openFiles;
        if (target.string().rfind("socket:", 0) == 0) ++held.sockets;
    }
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    held.residentBytes = resident * sysconf(_SC_PAGESIZE);
    return held;
}

}  // namespace testsupport
