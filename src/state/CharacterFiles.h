#pragma once
// File names made from the character's name. The name comes from the game
// server, so it is checked before it becomes part of a path: it must not be
// empty, must not start with "." and must hold no "/", "\" or NUL. Real
// character names pass unchanged.

#include <cstdint>
#include <string>

namespace wendgate {

// The name itself, or an InternalError when it is not fit for a file name.
const std::string& checkedCharacterName(const std::string& name);

// "character-" + name + ".state.sqlite3"
std::string stateDatabaseFileName(const std::string& characterName);
// name + "-" + ascension + ".ascension-log.sqlite3"
std::string logDatabaseFileName(const std::string& characterName, std::int64_t ascension);
// "chat-" + name + ".state"
std::string chatStateFileName(const std::string& characterName);

}  // namespace wendgate
