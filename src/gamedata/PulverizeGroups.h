#pragma once
// The pulverize-groups cache file: each group name of a user script with the
// ids of the items in that group, read from its "var groupList",
// "var groupNames" and "var worthless" tables. The script is never run.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gamedata/CacheFiles.h"
#include "gamedata/DataSources.h"

namespace wendgate {

using PulverizeGroup = std::pair<std::string, std::vector<std::int64_t>>;  // label, item ids

// One group per quoted name of the "var groupNames" line, with the items
// whose entry names its position, and for "Worthless" the worthless items
// after them. Malformed group data fails with InternalError
// "Error parsing pulverize data".
std::vector<PulverizeGroup> parsePulverizeGroups(std::string_view source);

void updatePulverizeGroups(const DataSources& sources, const CacheDirectory& cache);

std::vector<PulverizeGroup> readPulverizeGroups(const CacheDirectory& cache = {});

}  // namespace wendgate
