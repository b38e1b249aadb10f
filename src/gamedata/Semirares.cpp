#include "gamedata/Semirares.h"

#include <algorithm>

#include "base/Console.h"
#include "base/Regex.h"
#include "gamedata/Download.h"

namespace wendgate {

std::vector<std::string> parseSemirares(std::string_view source) {
    std::vector<std::string> names;
    for (std::string_view line : splitLines(source)) {
        for (auto& groups : KoL::matchGroups("{ *\"(.*)\", *SEMIRARE *}", line))
            names.push_back(groups.at(0));
    }
    return names;
}

void updateSemirares(const DataSources& sources, const CacheDirectory& cache) {
    std::vector<std::string> names =
        parseSemirares(downloadWithMirror(sources, sourceUrl(sources.mafiaMainSource, "", "KoLmafia.java")));
    if (std::find(names.begin(), names.end(), "All The Rave") != names.end()) {
        writeCacheFile(cache, semiraresFile, show(names));
    } else {
        KoL::printLine("Error parsing semirares!");
    }
}

std::vector<std::string> readSemirareEncounters(const CacheDirectory& cache) {
    return readCacheValue<std::vector<std::string>>(cache.file(semiraresFile));
}

}  // namespace wendgate
