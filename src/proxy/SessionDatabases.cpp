/*
 * Adapts the runners that take a file name to the functions a session offers, which take a
 * character or a request. Each adapter owns its copy of the runner, so it can outlive the call
 * that made it.
 */
#include "proxy/SessionDatabases.h"

#include "kol/Api.h"
#include "state/CharacterFiles.h"

namespace wendgate {

KoL::CharacterDatabaseRunner characterStateDatabase(FileDatabaseRunner stateRunner) {
    return [runner = std::move(stateRunner)](const std::string& characterName, KoL::DatabaseAction action) {
        return runner(stateDatabaseFileName(characterName), std::move(action));
    };
}

KoL::DatabaseRunner sessionStateDatabase(FileDatabaseRunner stateRunner) {
    return [byName = characterStateDatabase(std::move(stateRunner))](const KoL::RefType& ref,
                                                                     KoL::DatabaseAction action) {
        // The status is read before the runner sees the action, so when that lookup throws, the
        // action is not handed over at all.
        return byName(KoL::getApiInfo(ref).apiCharName(), std::move(action));
    };
}

KoL::LogDatabaseRunner sessionLogDatabase(FileDatabaseRunner logRunner) {
    return [runner = std::move(logRunner)](const std::string& characterName, std::int64_t ascension,
                                           KoL::DatabaseAction action) {
        return runner(logDatabaseFileName(characterName, ascension), std::move(action));
    };
}

}  // namespace wendgate
