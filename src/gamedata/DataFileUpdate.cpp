#include "gamedata/DataFileUpdate.h"

#include <mutex>
#include <optional>
#include <utility>

#include "base/Console.h"
#include "base/Util.h"
#include "gamedata/ChoiceSpoilers.h"
#include "gamedata/FaxbotMonsterList.h"
#include "gamedata/ItemData.h"
#include "gamedata/PulverizeGroups.h"
#include "gamedata/Recipes.h"
#include "gamedata/Semirares.h"

namespace wendgate {
namespace {

using namespace std::chrono_literals;
using Stamp = std::pair<std::string, UtcTime>;  // version text, start of a run

constexpr auto freshFor = std::chrono::hours(24);
constexpr auto attemptPause = std::chrono::hours(2);

// Held for the whole of a run: the start-up run and the page pipeline's
// background runs would otherwise download and write the same files at once.
std::mutex updateRunning;

std::optional<Stamp> readStamp(const CacheDirectory& cache, std::string_view name) {
    std::optional<std::string> text = readCacheText(cache.file(name));
    if (!text) return std::nullopt;
    return maybeRead<Stamp>(*text);
}

// Of this version and no older than the limit; a time in the future is no
// proof of anything.
bool recent(const Stamp& stamp, UtcTime now, std::chrono::nanoseconds limit) {
    auto age = now - stamp.second;
    return stamp.first == KoL::userAgent && age >= 0s && age < limit;
}

}  // namespace

DataFileUpdateSettings DataFileUpdateSettings::fromEnvironment() {
    return DataFileUpdateSettings{DataSources::fromEnvironment(), CacheDirectory{}};
}

std::string showAge(std::chrono::nanoseconds age) {
    std::string text = age < 0ns ? "-" : "";
    auto magnitude = age < 0ns ? -age : age;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(magnitude);
    text += std::to_string(seconds.count());
    if (auto nanos = (magnitude - seconds).count()) {
        std::string digits = std::to_string(nanos);
        digits.insert(0, 9 - digits.size(), '0');
        while (digits.back() == '0')
            digits.pop_back();
        text += "." + digits;
    }
    return text + "s";
}

void runDataFileStages(const DataSources& sources, const CacheDirectory& cache) {
    updateItemData(sources, cache);
    updateRecipes(sources, cache);
    updateSemirares(sources, cache);
    updateChoiceSpoilers(sources, cache);
    updatePulverizeGroups(sources, cache);
    updateFaxbotMonsterList(sources, cache);
}

void updateDataFiles() { updateDataFiles(DataFileUpdateSettings::fromEnvironment()); }

void updateDataFiles(const DataFileUpdateSettings& settings) {
    std::unique_lock running(updateRunning, std::try_to_lock);
    if (!running.owns_lock()) return;

    const CacheDirectory& cache = settings.cache;
    ensureCacheDirectory(cache);
    // Stamps hold microseconds, so the age shown is the one a later run sees.
    UtcTime now = std::chrono::floor<std::chrono::microseconds>(settings.now());

    std::optional<Stamp> lastUpdate = readStamp(cache, lastUpdateFile);
    if (lastUpdate && recent(*lastUpdate, now, freshFor)) return;
    std::optional<Stamp> lastAttempt = readStamp(cache, lastAttemptFile);
    if (lastAttempt && recent(*lastAttempt, now, attemptPause)) return;

    KoL::printLine(lastUpdate ? "Updating data files... [" + showAge(now - lastUpdate->second) + " old]"
                              : "Downloading data files...");
    Stamp thisRun{KoL::userAgent, now};
    writeCacheFile(cache, lastAttemptFile, show(thisRun));
    try {
        runDataFileStages(settings.sources, cache);
        writeCacheFile(cache, lastUpdateFile, show(thisRun));
        KoL::printLine("Data files updated.");
    } catch (...) {
        KoL::printLine("Failed to update data files: " + KoL::failureText(std::current_exception()));
        writeCacheFile(cache, lastUpdateFile, "failed");
    }
}

}  // namespace wendgate
