/*
 * Checks which table rows become recipes and how these are written out. The second column decides
 * the kind: mixing rows give a list of ingredients, still rows a single one, and other rows give
 * nothing. Ingredients are turned into text while the row is parsed, so writing the recipe quotes
 * them again.
 */
#include "gamedata/Recipes.h"

#include <gtest/gtest.h>

namespace wendgate {
namespace {

TEST(Recipes, CocktailAndStillRowsGiveRecipesAndOthersNothing) {
    auto cocktail = [](std::string name, std::string ingredients) {
        return Recipe{std::move(name), {{"type", "cocktailcrafting"}, {"ingredients", std::move(ingredients)}}};
    };
    auto still = [](std::string name, std::string ingredient) {
        return Recipe{std::move(name), {{"type", "still"}, {"ingredient", std::move(ingredient)}}};
    };
    struct Case {
        MafiaRow row;
        std::optional<Recipe> recipe;
    };
    // Mixing rows take any number of ingredients, even none, and keep empty ones. Still rows need
    // exactly one. The type is matched whole and by case, so "mix", "MIX " and "MIX_FANCY" give no
    // recipe.
    const Case cases[] = {
        {{"Mojito", "MIX", "lime", "rum"}, cocktail("Mojito", R"([(1,"lime"),(2,"rum")])")},
        {{"Fizz", "ACOCK"}, cocktail("Fizz", "[]")},
        {{"X", "SCOCK", "", "y"}, cocktail("X", R"([(1,""),(2,"y")])")},
        {{"X", "ACOCK", "a\r"}, cocktail("X", R"([(1,"a\r")])")},
        {{"Spirit", "BSTILL", "vodka"}, still("Spirit", R"("vodka")")},
        {{"Olive", "MSTILL", "olive"}, still("Olive", R"("olive")")},
        {{"Spirit", "BSTILL", "vodka", "more"}, std::nullopt},
        {{"Spirit", "BSTILL"}, std::nullopt},
        {{"X", "mix", "a"}, std::nullopt},
        {{"X", "MIX ", "a"}, std::nullopt},
        {{"X", "MIX\r"}, std::nullopt},
        {{"X", "MIX_FANCY", "a"}, std::nullopt},
        {{"X"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseRecipeRow(c.row), c.recipe) << c.row[0] << " " << c.row.size();
}

TEST(Recipes, TheTextFormQuotesTheIngredientTextsASecondTime) {
    std::vector<Recipe> recipes{*parseRecipeRow({"Spirit", "BSTILL", "vodka"}),
                                *parseRecipeRow({"Mojito", "MIX", "lime"})};
    // The name vodka is first stored as "vodka" with its quotes, and these are then escaped in the
    // outer text.
    EXPECT_EQ(show(recipes), R"([("Spirit",[("type","still"),("ingredient","\"vodka\"")]),)"
                             R"(("Mojito",[("type","cocktailcrafting"),("ingredients","[(1,\"lime\")]")])])");
}

}  // namespace
}  // namespace wendgate
