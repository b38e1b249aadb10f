#pragma once
// The items cache file read back for scripts: every record by its id and by
// its name. Built once per session (the session's item cell holds it) and
// only read afterwards, by any number of threads.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "gamedata/CacheFiles.h"

namespace KoL {

struct ItemDataLookups {
    // Reads and parses the file. A missing file fails with the file
    // system's message, a text that is not a list of records with an
    // InternalError naming the file.
    static std::shared_ptr<const ItemDataLookups> read(const wendgate::CacheDirectory& cache = {});
    static std::shared_ptr<const ItemDataLookups> fromText(const std::string& text, const std::string& fileName);

    // The record; nothing when no record has it. When two records share an
    // id (or a name) the later one counts. A record without a usable "id"
    // (or "name") makes every lookup of that kind fail with an
    // InternalError naming the file.
    std::optional<wendgate::Record> byId(std::int64_t id) const;
    std::optional<wendgate::Record> byName(const std::string& name) const;
    // Whether both lookups work: every record has a whole-number id and a name.
    bool complete() const;

private:
    template <class Key>
    using Lookup = std::variant<std::map<Key, wendgate::Record>, InternalError>;

    Lookup<std::int64_t> ids_;
    Lookup<std::string> names_;
};

}  // namespace KoL
