#pragma once
// The recipes cache file: the cocktail and still recipes of
// "concoctions.txt", each with its ingredients. Scripts get the file's text
// as it stands.

#include <optional>
#include <string>
#include <utility>

#include "gamedata/CacheFiles.h"
#include "gamedata/DataSources.h"
#include "gamedata/Download.h"

namespace wendgate {

// (name, [("type", ...), ("ingredients" or "ingredient", a text form)]).
using Recipe = std::pair<std::string, Record>;

// ACOCK, MIX and SCOCK rows give cocktail recipes with all further columns
// as numbered ingredients; BSTILL and MSTILL rows with exactly one further
// column give still recipes. Every other row gives nothing.
std::optional<Recipe> parseRecipeRow(const MafiaRow& row);

void updateRecipes(const DataSources& sources, const CacheDirectory& cache);

}  // namespace wendgate
