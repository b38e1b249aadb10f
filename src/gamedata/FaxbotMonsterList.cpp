/*
 * Extracts monsters from a fax-bot list and keeps them as records in a cache file. The text is
 * split into lines, the lines are joined into one string per monster, and patterns then take four
 * fields from each string. The file is written after the whole list has parsed, so one malformed
 * monster fails the update and leaves the earlier file as it was.
 */
#include "gamedata/FaxbotMonsterList.h"

#include "base/Regex.h"
#include "gamedata/Download.h"

namespace wendgate {

std::vector<std::string> splitMonsterData(const std::vector<std::string_view>& lines) {
    std::vector<std::string> blocks;
    std::string pending;
    for (std::string_view line : lines) {
        // The whole line must equal the tag: with indentation or a trailing carriage return it is
        // joined on as ordinary text.
        if (line == "</monsterdata>") {
            blocks.push_back(pending + std::string(line));
            pending.clear();
        } else if (line == "<monsterdata>") {
            // Assigning rather than appending discards what was gathered since the last block,
            // such as the lines between two monsters.
            pending = line;
        } else {
            pending += line;
        }
    }
    return blocks;
}

Record parseMonsterBlock(std::string_view block) {
    struct Field {
        const char* key;
        const char* pattern;
    };
    // The key "name" comes from the actual_name element and "description" from the name element.
    // The pattern for the latter cannot match inside an actual_name tag, because it needs "<"
    // directly before "name".
    static const Field fields[] = {{"name", "<actual_name>([^<]*)</actual_name>"},
                                   {"command", "<command>([^<]*)</command>"},
                                   {"category", "<category>([^<]*)</category>"},
                                   {"description", "<name>([^<]*)</name>"}};
    Record record;
    for (const Field& field : fields) {
        auto matches = KoL::matchGroups(field.pattern, block);
        // An empty element still counts as one match and gives an empty text; an absent or
        // repeated one raises.
        if (matches.size() != 1)
            throw KoL::InternalError("Error parsing fax-bot monster data: the field " + std::string(field.key) +
                                     " occurs " + std::to_string(matches.size()) + " times in a monster");
        record.emplace_back(field.key, matches[0].at(0));
    }
    return record;
}

std::vector<Record> parseFaxbotMonsterList(std::string_view source) {
    std::vector<Record> monsters;
    for (const std::string& block : splitMonsterData(splitLines(source)))
        monsters.push_back(parseMonsterBlock(block));
    return monsters;
}

void updateFaxbotMonsterList(const DataSources& sources, const CacheDirectory& cache) {
    std::vector<Record> monsters = parseFaxbotMonsterList(
        downloadWithMirror(sources, sourceUrl(sources.faxbotSite, "/faxbot/faxbot.xml", "faxbot.xml")));
    replaceCacheList(cache, faxbotMonsterListFile, monsters, "faxbot.xml");
}

std::vector<Record> readFaxbotMonsterList(const CacheDirectory& cache) {
    return readCacheValue<std::vector<Record>>(cache.file(faxbotMonsterListFile));
}

}  // namespace wendgate
