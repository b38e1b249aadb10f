#pragma once
// The semirares cache file: the names of the semirare encounters, read from
// the lines of the main source file of the KoLmafia project that pair a
// quoted name with the marker SEMIRARE.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gamedata/CacheFiles.h"
#include "gamedata/DataSources.h"

namespace wendgate {

// The name in a line that holds { "name", SEMIRARE }: everything from the
// first such opening to the last such closing of the line.
std::optional<std::string_view> semirareNameOf(std::string_view line);
// One name per line that holds { "name", SEMIRARE }, in line order.
std::vector<std::string> parseSemirares(std::string_view source);

// Replaces the file when "All The Rave" is among the names; otherwise prints
// "Error parsing semirares!" and keeps the old file (no failure).
void updateSemirares(const DataSources& sources, const CacheDirectory& cache);

// The file's names, in order.
std::vector<std::string> readSemirareEncounters(const CacheDirectory& cache = {});

}  // namespace wendgate
