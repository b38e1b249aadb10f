/*
 * Turns the option table of a downloaded user script into records, stores them as a cache file and
 * reads them back as typed pairs. Both values of a record are texts, the spoiler list being nested
 * in its text form, so the reader parses twice: first the file, then each value.
 */
#include "gamedata/ChoiceSpoilers.h"

#include <optional>

#include "base/Regex.h"
#include "gamedata/Download.h"
#include "gamedata/ScriptTables.h"

namespace wendgate {

std::vector<Record> parseChoiceSpoilers(std::string_view source) {
    std::vector<Record> records;
    for (std::string_view line : tableLines(splitLines(source), "var advOptions", "};")) {
        for (auto& groups : KoL::matchGroups("([0-9]+):(\\[.*\\]),", line)) {
            auto texts = maybeRead<std::vector<std::string>>(groups.at(1));
            // An empty list must be skipped before begin() + 1 is formed, which would lie past its
            // end.
            if (!texts || texts->empty()) continue;
            std::vector<std::string> spoilers(texts->begin() + 1, texts->end());
            records.push_back(Record{{"choice number", groups.at(0)}, {"spoilers", show(spoilers)}});
        }
    }
    return records;
}

void updateChoiceSpoilers(const DataSources& sources, const CacheDirectory& cache) {
    std::vector<Record> records =
        parseChoiceSpoilers(downloadWithMirror(sources, userScriptUrl(sources, "68727.user.js")));
    replaceCacheList(cache, choiceSpoilersFile, records, "68727.user.js");
}

std::vector<ChoiceSpoilers> readChoiceSpoilers(const CacheDirectory& cache) {
    std::vector<ChoiceSpoilers> entries;
    for (const Record& entry : readCacheValue<std::vector<Record>>(cache.file(choiceSpoilersFile))) {
        const std::string* number = firstValue(entry, "choice number");
        const std::string* spoilers = number ? firstValue(entry, "spoilers") : nullptr;
        // Each lookup runs on the success of the one before, so no null pointer is dereferenced
        // and one test of texts covers all four.
        std::optional<std::int64_t> id = spoilers ? maybeRead<std::int64_t>(*number) : std::nullopt;
        auto texts = id ? maybeRead<std::vector<std::string>>(*spoilers) : std::nullopt;
        if (!texts) throw KoL::InternalError("Invalid choice spoiler, id: " + show(entry));
        entries.emplace_back(*id, std::move(*texts));
    }
    return entries;
}

}  // namespace wendgate
