#include "gamedata/ItemData.h"

#include <algorithm>

#include "base/Console.h"

namespace wendgate {
namespace {

const std::string blueprintsName = "Orcish Frat House blueprints";

std::optional<std::int64_t> lookUp(const AmountTable& table, const std::string& lowerName) {
    auto found = std::find_if(table.begin(), table.end(), [&](const AmountRow& row) { return row.first == lowerName; });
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
        auto code = static_cast<unsigned char>(c);
        if ((code >= 'A' && code <= 'Z') || (code >= 192 && code <= 222 && code != 215))
            c = static_cast<char>(code + 32);
    }
    return text;
}

std::optional<ItemNameRow> parseItemDescRow(const MafiaRow& row) {
    if (row.size() < 4) return std::nullopt;
    auto id = maybeRead<std::int64_t>(row[0]);
    if (!id) return std::nullopt;
    return ItemNameRow{*id, row[3]};
}

std::optional<AmountRow> parseConsumableRow(const MafiaRow& row) {
    if (row.size() < 2) return std::nullopt;
    auto amount = maybeRead<std::int64_t>(row[1]);
    if (!amount) return std::nullopt;
    return AmountRow{latin1Lower(row[0]), *amount};
}

Record buildItemRecord(const AmountTable& fullness, const AmountTable& drunkenness, const AmountTable& spleen,
                       const ItemNameRow& item) {
    const auto& [id, name] = item;
    Record record{{"name", name}, {"id", std::to_string(id)}};
    std::string lowerName = latin1Lower(name);
    const std::pair<const char*, const AmountTable*> tables[] = {
        {"fullness", &fullness}, {"drunkenness", &drunkenness}, {"spleen", &spleen}};
    for (const auto& [key, table] : tables) {
        if (auto amount = lookUp(*table, lowerName)) record.emplace_back(key, std::to_string(*amount));
    }
    return record;
}

void updateItemData(const DataSources& sources, const CacheDirectory& cache) {
    auto names = loadMafiaFile(sources, "itemdescs.txt", parseItemDescRow);
    auto fullness = loadMafiaFile(sources, "fullness.txt", parseConsumableRow);
    auto drunkenness = loadMafiaFile(sources, "inebriety.txt", parseConsumableRow);
    auto spleen = loadMafiaFile(sources, "spleenhit.txt", parseConsumableRow);

    std::vector<Record> items;
    items.reserve(names.size());
    for (const ItemNameRow& row : names)
        items.push_back(buildItemRecord(fullness, drunkenness, spleen, row));

    bool hasBlueprints = std::any_of(items.begin(), items.end(), [](const Record& record) {
        return std::any_of(record.begin(), record.end(),
                           [](const auto& pair) { return pair.first == "name" && pair.second == blueprintsName; });
    });
    if (hasBlueprints) {
        writeCacheFile(cache, itemsFile, show(items));
    } else {
        printItemCheckFailure(items);
    }
}

}  // namespace wendgate
