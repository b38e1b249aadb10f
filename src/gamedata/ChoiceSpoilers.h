#pragma once
// The choice-spoilers cache file: for each line of the "var advOptions"
// table of a user script, the choice number and the spoiler texts of its
// options. The script is never run, only scanned.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gamedata/CacheFiles.h"
#include "gamedata/DataSources.h"

namespace wendgate {

// [("choice number", digits as written), ("spoilers", text form of the
// line's strings after the first)] per table line that holds one; never fails.
std::vector<Record> parseChoiceSpoilers(std::string_view source);

void updateChoiceSpoilers(const DataSources& sources, const CacheDirectory& cache);

using ChoiceSpoilers = std::pair<std::int64_t, std::vector<std::string>>;

// The entries of the file in order, each checked: an entry without a
// "choice number" or "spoilers", or whose values do not read, fails with
// InternalError "Invalid choice spoiler, id: " and the entry's text form.
std::vector<ChoiceSpoilers> readChoiceSpoilers(const CacheDirectory& cache = {});

}  // namespace wendgate
