#pragma once
// The faxbot-monsterlist cache file: the monsters of a fax-bot operator's
// "faxbot.xml", four fields each. The XML is cut at whole lines that are its
// block tags, and each field is taken by a pattern, not by an XML parser.

#include <string>
#include <string_view>
#include <vector>

#include "gamedata/CacheFiles.h"
#include "gamedata/DataSources.h"

namespace wendgate {

// The blocks from a "<monsterdata>" line to the next "</monsterdata>" line,
// each joined without line breaks; an unclosed block is dropped.
std::vector<std::string> splitMonsterData(const std::vector<std::string_view>& lines);
// [("name", ...), ("command", ...), ("category", ...), ("description", ...)];
// a field that does not occur exactly once fails, naming its key.
Record parseMonsterBlock(std::string_view block);
std::vector<Record> parseFaxbotMonsterList(std::string_view source);

void updateFaxbotMonsterList(const DataSources& sources, const CacheDirectory& cache);

std::vector<Record> readFaxbotMonsterList(const CacheDirectory& cache = {});

}  // namespace wendgate
