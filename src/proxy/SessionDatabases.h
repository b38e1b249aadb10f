#pragma once
// A session's withLogDb, withStateDb and withCharacterStateDb: each names a
// database file and hands the action to that file's actor. withStateDb names
// it from the character of the request's api.php status at the moment the
// action is handed over; withCharacterStateDb and withLogDb take the
// character (and the ascension) from their caller, so a page-load row goes
// to the log of the status it was recorded with, even after a logout.

#include "base/UtilTypes.h"
#include "proxy/DatabaseRunners.h"

namespace wendgate {

// "character-" + name + ".state.sqlite3" in the state directory.
KoL::DatabaseRunner sessionStateDatabase(FileDatabaseRunner stateRunner);
KoL::CharacterDatabaseRunner characterStateDatabase(FileDatabaseRunner stateRunner);
// name + "-" + ascension + ".ascension-log.sqlite3" among the raw logs.
KoL::LogDatabaseRunner sessionLogDatabase(FileDatabaseRunner logRunner);

}  // namespace wendgate
