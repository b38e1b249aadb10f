#pragma once
// What this process holds right now, read from /proc: its threads, its open
// files (sockets among them) and its resident memory.

#include <cstdint>

namespace testsupport {

struct ProcessResources {
    int threads = 0;
    int openFiles = 0;  // every descriptor, sockets included
    int sockets = 0;
    std::int64_t residentBytes = 0;
};

ProcessResources processResources();

}  // namespace testsupport
