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
        return byName(KoL::getApiInfo(ref).apiCharName(), std::move(action));
    };
}

KoL::DatabaseRunner sessionLogDatabase(FileDatabaseRunner logRunner) {
    return [runner = std::move(logRunner)](const KoL::RefType& ref, KoL::DatabaseAction action) {
        KoL::ApiInfo info = KoL::getApiInfo(ref);
        return runner(logDatabaseFileName(info.apiCharName(), info.apiAscension()), std::move(action));
    };
}

}  // namespace wendgate
