/*
 * Turns the text of the items cache file into two maps, one keyed by id and one by name, and
 * answers lookups from them. Each map sits in a variant whose other alternative is an error, so a
 * bad record spoils only its own kind of lookup, and that failure is raised at the lookup rather
 * than while loading. Text that is not a list of records fails during loading instead.
 */
#include "gamedata/ItemLookups.h"

#include <vector>

namespace KoL {
namespace {

template <class Lookup>
std::optional<wendgate::Record> find(const Lookup& lookup, const auto& key) {
    // Throws a copy and leaves the stored error in place, so each later lookup of this kind fails
    // in the same way. Past this line the variant holds the map.
    if (const InternalError* failure = std::get_if<InternalError>(&lookup)) throw *failure;
    const auto& map = std::get<0>(lookup);
    auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

}  // namespace

std::shared_ptr<const ItemDataLookups> ItemDataLookups::read(const wendgate::CacheDirectory& cache) {
    std::string path = cache.file(wendgate::itemsFile);
    return fromText(wendgate::readCacheFile(path), path);
}

std::shared_ptr<const ItemDataLookups> ItemDataLookups::fromText(const std::string& text, const std::string& fileName) {
    auto records = wendgate::maybeRead<std::vector<wendgate::Record>>(text);
    if (!records) throw InternalError("Cache file " + fileName + " does not hold a list of item records");

    auto lookups = std::make_shared<ItemDataLookups>();
    std::map<std::int64_t, wendgate::Record> ids;
    std::map<std::string, wendgate::Record> names;
    bool idsUsable = true;
    bool namesUsable = true;
    for (const wendgate::Record& record : *records) {
        const std::string* idText = wendgate::firstValue(record, "id");
        std::optional<std::int64_t> id = idText ? wendgate::maybeRead<std::int64_t>(*idText) : std::nullopt;
        if (id && idsUsable) ids.insert_or_assign(*id, record);
        // Once false, the flag stays false, and the map, which will be dropped, is no longer
        // filled.
        idsUsable = idsUsable && id;
        const std::string* name = wendgate::firstValue(record, "name");
        if (name && namesUsable) names.insert_or_assign(*name, record);
        namesUsable = namesUsable && name;
    }
    // Records with the ids 7 and "x" that both have names leave byName working, while byId throws
    // even for 7.
    if (idsUsable) {
        lookups->ids_ = std::move(ids);
    } else {
        lookups->ids_ = InternalError("Cache file " + fileName + " holds an item without a whole-number id");
    }
    if (namesUsable) {
        lookups->names_ = std::move(names);
    } else {
        lookups->names_ = InternalError("Cache file " + fileName + " holds an item without a name");
    }
    return lookups;
}

std::optional<wendgate::Record> ItemDataLookups::byId(std::int64_t id) const { return find(ids_, id); }

std::optional<wendgate::Record> ItemDataLookups::byName(const std::string& name) const { return find(names_, name); }

bool ItemDataLookups::complete() const {
    return !std::holds_alternative<InternalError>(ids_) && !std::holds_alternative<InternalError>(names_);
}

}  // namespace KoL
