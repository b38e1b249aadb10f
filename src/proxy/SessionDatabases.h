#pragma once
// A session's withLogDb and withStateDb: the database file is named from the
// character of the request's api.php status at the moment the action is
// handed over, and the action goes to that file's actor. withCharacterStateDb
// takes the character's name from its caller instead.

#include "base/UtilTypes.h"
#include "proxy/DatabaseRunners.h"

namespace wendgate {

// "character-" + name + ".state.sqlite3" in the state directory.
KoL::DatabaseRunner sessionStateDatabase(FileDatabaseRunner stateRunner);
KoL::CharacterDatabaseRunner characterStateDatabase(FileDatabaseRunner stateRunner);
// name + "-" + ascension + ".ascension-log.sqlite3" among the raw logs.
KoL::DatabaseRunner sessionLogDatabase(FileDatabaseRunner logRunner);

}  // namespace wendgate
