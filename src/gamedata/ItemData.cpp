/*
 * Joins four downloaded tables into the items cache file. The item table supplies ids and names;
 * the other three become indexes from lowercased name to amount, and buildItemRecord looks each
 * item up in them. Before anything is written, the list must contain one known item, as a check
 * that the names were parsed properly. A failed check prints the list and returns normally, so the
 * old file stays and later update stages still run.
 */
#include "gamedata/ItemData.h"

#include <algorithm>

#include "base/Console.h"

namespace wendgate {
namespace {

// Compared with the names as downloaded, so case and spelling must match exactly.
const std::string blueprintsName = "Orcish Frat House blueprints";

std::optional<std::int64_t> lookUp(const AmountIndex& table, const std::string& lowerName) {
    auto found = table.find(lowerName);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

void printItemCheckFailure(const std::vector<Record>& items) {
    for (const char* line : {"  ---   ", "Error parsing item names!", "  ---   "})
        KoL::printLine(line);
    KoL::printLine("  " + std::to_string(items.size()) + " items, data:");
    KoL::printLine("      " + show(items));
    for (const char* line : {"  ---   ", "Error parsing item names!", "  ---   "})
        KoL::printLine(line);
}

}  // namespace

std::string latin1Lower(std::string text) {
    for (char& c : text) {
        // Bytes above 127 may be negative as plain char, so the ranges are tested on the unsigned
        // value.
        auto code = static_cast<unsigned char>(c);
        // Capitals lie 32 below their small letters in Latin-1: 65 becomes 97 and 192 becomes 224.
        // 215 is the multiplication sign, not a letter, and stays. The text must hold one byte per
        // character.
        if ((code >= 'A' && code <= 'Z') || (code >= 192 && code <= 222 && code != 215))
            c = static_cast<char>(code + 32);
    }
    return text;
}

std::optional<ItemNameRow> parseItemDescRow(const MafiaRow& row) {
    // Columns 0 and 3 are read below, so a shorter row is refused before it is indexed.
    if (row.size() < 4) return std::nullopt;
    auto id = maybeRead<std::int64_t>(row[0]);
    if (!id) return std::nullopt;
    return ItemNameRow{*id, row[3]};
}

std::optional<AmountRow> parseConsumableRow(const MafiaRow& row) {
    if (row.size() < 2) return std::nullopt;
    auto amount = maybeRead<std::int64_t>(row[1]);
    if (!amount) return std::nullopt;
    // Lowercased by the same function as the item names in buildItemRecord; the two must stay
    // alike or lookups miss.
    return AmountRow{latin1Lower(row[0]), *amount};
}

AmountIndex amountIndexOf(std::string_view tableText) {
    AmountIndex index;
    forEachMafiaRow(tableText, [&](const MafiaRow& row) {
        // A later row of a name changes nothing.
        if (auto parsed = parseConsumableRow(row)) index.emplace(std::move(parsed->first), parsed->second);
    });
    return index;
}

Record buildItemRecord(const AmountIndex& fullness, const AmountIndex& drunkenness, const AmountIndex& spleen,
                       const ItemNameRow& item) {
    const auto& [id, name] = item;
    Record record{{"name", name}, {"id", std::to_string(id)}};
    std::string lowerName = latin1Lower(name);
    const std::pair<const char*, const AmountIndex*> tables[] = {
        {"fullness", &fullness}, {"drunkenness", &drunkenness}, {"spleen", &spleen}};
    for (const auto& [key, table] : tables) {
        // An item missing from a table gets no pair for it, whereas a listed amount of 0 is
        // written as "0".
        if (auto amount = lookUp(*table, lowerName)) record.emplace_back(key, std::to_string(*amount));
    }
    return record;
}

void updateItemData(const DataSources& sources, const CacheDirectory& cache) {
    auto names = loadMafiaFile(sources, "itemdescs.txt", parseItemDescRow);
    // Each table indexed once, as it is read: looking every item up in the
    // rows took a time of items times rows.
    auto loadIndex = [&](std::string_view fileName) {
        // The downloaded text lives until the index is built, and the index owns its names, so
        // nothing refers to the text afterwards.
        return amountIndexOf(downloadWithMirror(sources, mafiaDataUrl(sources, fileName)));
    };
    AmountIndex fullness = loadIndex("fullness.txt");
    AmountIndex drunkenness = loadIndex("inebriety.txt");
    AmountIndex spleen = loadIndex("spleenhit.txt");

    std::vector<Record> items;
    items.reserve(names.size());
    for (const ItemNameRow& row : names)
        items.push_back(buildItemRecord(fullness, drunkenness, spleen, row));

    bool hasBlueprints = std::any_of(items.begin(), items.end(), [](const Record& record) {
        return std::any_of(record.begin(), record.end(),
                           [](const auto& pair) { return pair.first == "name" && pair.second == blueprintsName; });
    });
    if (hasBlueprints) {
        // Written directly, without replaceCacheList: an empty list cannot pass the check above.
        writeCacheFile(cache, itemsFile, show(items));
    } else {
        printItemCheckFailure(items);
    }
}

}  // namespace wendgate
