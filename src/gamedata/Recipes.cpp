/*
 * Filters the rows of a recipe table and replaces the recipes cache file with the result. The code
 * in the second column selects one of two builders, and both store their ingredients as text made
 * with show.
 */
#include "gamedata/Recipes.h"

#include <cstdint>
#include <vector>

namespace wendgate {
namespace {

Recipe cocktail(const MafiaRow& row) {
    std::vector<std::pair<std::int64_t, std::string>> ingredients;
    // Ingredients are numbered from 1: the row {A, MIX, B, C} gives (1, B) and (2, C).
    for (std::size_t i = 2; i < row.size(); ++i)
        ingredients.emplace_back(static_cast<std::int64_t>(i - 1), row[i]);
    return Recipe{row[0], {{"type", "cocktailcrafting"}, {"ingredients", show(ingredients)}}};
}

std::optional<Recipe> still(const MafiaRow& row) {
    if (row.size() != 3) return std::nullopt;
    return Recipe{row[0], {{"type", "still"}, {"ingredient", show(row[2])}}};
}

}  // namespace

std::optional<Recipe> parseRecipeRow(const MafiaRow& row) {
    // Covers the reads of row[0] and row[1] here and in both builders; still checks for its third
    // column itself.
    if (row.size() < 2) return std::nullopt;
    const std::string& code = row[1];
    if (code == "ACOCK" || code == "MIX" || code == "SCOCK") return cocktail(row);
    if (code == "BSTILL" || code == "MSTILL") return still(row);
    return std::nullopt;
}

void updateRecipes(const DataSources& sources, const CacheDirectory& cache) {
    std::vector<Recipe> recipes = loadMafiaFile(sources, "concoctions.txt", parseRecipeRow);
    replaceCacheList(cache, recipesFile, recipes, "concoctions.txt");
}

}  // namespace wendgate
