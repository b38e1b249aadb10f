/*
 * Builds the per-character file names, each through one check that throws before an unfit name
 * becomes part of a path.
 */
#include "state/CharacterFiles.h"

#include "base/Notation.h"
#include "base/Exceptions.h"

namespace wendgate {

const std::string& checkedCharacterName(const std::string& name) {
    // The length 3 keeps the NUL in the search set; made from the literal alone, the string would
    // end there and hold only the two slashes.
    if (name.empty() || name.front() == '.' || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        throw KoL::InternalError("Character name unfit for a file name: " + quoteText(name));
    return name;
}

std::string stateDatabaseFileName(const std::string& characterName) {
    return "character-" + checkedCharacterName(characterName) + ".state.sqlite3";
}

std::string logDatabaseFileName(const std::string& characterName, std::int64_t ascension) {
    return checkedCharacterName(characterName) + "-" + std::to_string(ascension) + ".ascension-log.sqlite3";
}

std::string chatStateFileName(const std::string& characterName) {
    return "chat-" + checkedCharacterName(characterName) + ".state";
}

}  // namespace wendgate
