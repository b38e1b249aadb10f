#pragma once
// The items cache file: one record per row of "itemdescs.txt" (name and id)
// with its fullness, drunkenness and spleen amounts from the three tables
// that give them, matched by the Latin-1 lower-cased name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gamedata/CacheFiles.h"
#include "gamedata/DataSources.h"
#include "gamedata/Download.h"

namespace wendgate {

using ItemNameRow = std::pair<std::int64_t, std::string>;  // id, name
using AmountRow = std::pair<std::string, std::int64_t>;    // lower-cased name, amount
// A table by name, each name with the amount of its first row.
using AmountIndex = std::unordered_map<std::string, std::int64_t>;

// ASCII capitals and the Latin-1 capitals (192-214, 216-222) in lower case.
std::string latin1Lower(std::string text);

// (column 1 as a whole number, column 4); rows of fewer than four columns or
// with another first column give nothing.
std::optional<ItemNameRow> parseItemDescRow(const MafiaRow& row);
// (column 1 lower-cased, column 2 as a whole number).
std::optional<AmountRow> parseConsumableRow(const MafiaRow& row);
// The rows of a downloaded fullness, inebriety or spleen table (see
// mafiaRows) read with parseConsumableRow, by name.
AmountIndex amountIndexOf(std::string_view tableText);
// "name", "id", then "fullness", "drunkenness" and "spleen" where the first
// row of that table with the lower-cased name gives one.
Record buildItemRecord(const AmountIndex& fullness, const AmountIndex& drunkenness, const AmountIndex& spleen,
                       const ItemNameRow& item);

// Downloads the four tables and replaces the items file, unless no record is
// named "Orcish Frat House blueprints" (then it prints why and keeps the old
// file; that is no failure).
void updateItemData(const DataSources& sources, const CacheDirectory& cache);

}  // namespace wendgate
