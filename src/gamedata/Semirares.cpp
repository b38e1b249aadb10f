#include "gamedata/Semirares.h"

#include <algorithm>
#include <optional>

#include "base/Console.h"
#include "gamedata/Download.h"

namespace wendgate {

namespace {

constexpr std::string_view marker = "SEMIRARE";

// Where the quote of the closing part `", *SEMIRARE *}` stands when that part
// ends with the brace at `brace`.
std::optional<std::size_t> closingQuoteBefore(std::string_view line, std::size_t brace) {
    std::size_t at = brace;
    while (at > 0 && line[at - 1] == ' ') --at;
    if (at < marker.size() || line.substr(at - marker.size(), marker.size()) != marker) return std::nullopt;
    at -= marker.size();
    while (at > 0 && line[at - 1] == ' ') --at;
    if (at < 2 || line[at - 1] != ',' || line[at - 2] != '"') return std::nullopt;
    return at - 2;
}

}  // namespace

// What the expression "{ *\"(.*)\", *SEMIRARE *}" takes from a line as the
// leftmost, longest match, in one pass instead of the matcher's time of the
// line's length squared. Closing parts cannot overlap, so the longest match
// ends with the last one; it begins at the first `{ *"` whose quote stands
// before that part's quote. A line holds one match at most.
std::optional<std::string_view> semirareNameOf(std::string_view line) {
    std::optional<std::size_t> closingQuote;
    for (std::size_t brace = line.rfind('}'); brace != std::string_view::npos && !closingQuote;
         brace = brace == 0 ? std::string_view::npos : line.rfind('}', brace - 1))
        closingQuote = closingQuoteBefore(line, brace);
    if (!closingQuote) return std::nullopt;
    for (std::size_t brace = line.find('{'); brace < *closingQuote; brace = line.find('{', brace + 1)) {
        std::size_t quote = brace + 1;
        while (quote < line.size() && line[quote] == ' ') ++quote;
        if (quote < *closingQuote && line[quote] == '"') return line.substr(quote + 1, *closingQuote - quote - 1);
    }
    return std::nullopt;
}

std::vector<std::string> parseSemirares(std::string_view source) {
    std::vector<std::string> names;
    for (std::string_view line : splitLines(source)) {
        if (auto name = semirareNameOf(line)) names.emplace_back(*name);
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
