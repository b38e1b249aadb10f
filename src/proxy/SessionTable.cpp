#include "proxy/SessionTable.h"

#include <chrono>

#include "base/Util.h"
#include "proxy/SessionDatabases.h"

namespace wendgate {

SessionKey sessionKeyFor(const std::optional<std::string>& cookie, const std::string& effectiveServer) {
    return {KoL::getSessid(cookie), effectiveServer};
}

std::shared_ptr<KoL::SessionDataType> newSessionData(const FileDatabaseRunner& runInLogDatabase,
                                                     const FileDatabaseRunner& runInStateDatabase,
                                                     const OpenDatabaseCheck& logDatabaseOpen) {
    auto data = std::make_shared<KoL::SessionDataType>();
    data->apiStatusCache = std::make_shared<KoL::Ref<KoL::ApiStatusCell>>(KoL::emptyApiStatusCell());
    data->lastResponseTime = std::make_shared<KoL::Ref<KoL::UtcTime>>(std::chrono::system_clock::now());
    data->itemDataCache = std::make_shared<KoL::Ref<std::shared_ptr<const KoL::ItemDataLookups>>>();
    data->withLogDb = sessionLogDatabase(runInLogDatabase);
    data->withStateDb = sessionStateDatabase(runInStateDatabase);
    data->withCharacterStateDb = characterStateDatabase(runInStateDatabase);
    data->stateCell = std::make_shared<KoL::Ref<KoL::LoadedState>>();
    data->luaInstanceCache = std::make_shared<KoL::Ref<KoL::LuaInstanceMap>>();
    data->holdsLogDatabase = logDatabaseOpen;
    return data;
}

KoL::ServerSessionType findOrCreateSession(const SessionTable& sessionTable, const std::optional<std::string>& cookie,
                                           const std::string& effectiveServer,
                                           const FileDatabaseRunner& runInLogDatabase,
                                           const FileDatabaseRunner& runInStateDatabase,
                                           const ConnectionManagerStarter& connectionManager,
                                           const OpenDatabaseCheck& logDatabaseOpen) {
    SessionKey key = sessionKeyFor(cookie, effectiveServer);
    return sessionTable->with([&](SessionMap& sessions) {
        if (auto found = sessions.find(key); found != sessions.end()) return found->second;
        // Nothing is entered until the whole session stands, so a failure
        // here leaves the table as it was and the next request tries again.
        KoL::RequestQueue queue = connectionManager(effectiveServer);
        KoL::ServerSessionType session{queue, queue, newSessionData(runInLogDatabase, runInStateDatabase, logDatabaseOpen)};
        sessions.emplace(std::move(key), session);
        return session;
    });
}

}  // namespace wendgate
