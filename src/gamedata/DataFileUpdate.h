#pragma once
// The reference data files under "cache/data/": brought up to date by their
// update policy, one run at a time in the whole process.

#include <chrono>
#include <functional>
#include <string>

#include "base/Notation.h"
#include "gamedata/CacheFiles.h"
#include "gamedata/DataSources.h"

namespace wendgate {

struct DataFileUpdateSettings {
    DataSources sources;
    CacheDirectory cache;
    std::function<UtcTime()> now = [] { return std::chrono::system_clock::now(); };

    // The hosts from the environment, "cache/data", the system clock.
    static DataFileUpdateSettings fromEnvironment();
};

// Prints its progress lines; a failed download is reported and recorded in
// the update stamp, and only a stamp that cannot be read or written raises.
// Nothing happens while the cache is less than a day old for this version,
// or while an attempt of this version is less than two hours old; a stamp
// in the future counts as old. A call while another runs returns at once.
void updateDataFiles();
void updateDataFiles(const DataFileUpdateSettings& settings);

// The stages in their order (items, recipes, semirares, choice spoilers,
// pulverize groups, fax-bot list), each replacing its file before the next
// starts; the first failure ends the chain.
void runDataFileStages(const DataSources& sources, const CacheDirectory& cache);

// An age as the update message shows it: "90.5s", "86400s", "-3s".
std::string showAge(std::chrono::nanoseconds age);

}  // namespace wendgate
