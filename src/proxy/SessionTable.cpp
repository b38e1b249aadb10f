#include "proxy/SessionTable.h"

#include <chrono>

#include "base/Util.h"
#include "proxy/SessionDatabases.h"
#include "proxy/StateWriteTracker.h"

namespace wendgate {

SessionKey sessionKeyFor(const std::optional<std::string>& cookie, const std::string& effectiveServer) {
    return {KoL::getSessid(cookie), effectiveServer};
}

std::shared_ptr<KoL::SessionDataType> newSessionData(const FileDatabaseRunner& runInLogDatabase,
                                                     const FileDatabaseRunner& runInStateDatabase,
                                                     const WhileDatabaseClosed& whileLogDatabaseClosed) {
    auto data = std::make_shared<KoL::SessionDataType>();
    data->apiStatusCache = std::make_shared<KoL::Ref<KoL::ApiStatusCell>>(KoL::emptyApiStatusCell());
    data->lastResponseTime = std::make_shared<KoL::Ref<KoL::UtcTime>>(std::chrono::system_clock::now());
    data->itemDataCache = std::make_shared<KoL::Ref<std::shared_ptr<const KoL::ItemDataLookups>>>();
    data->withLogDb = sessionLogDatabase(runInLogDatabase);
    auto stateWrites = std::make_shared<StateWriteTracker>();
    FileDatabaseRunner trackedStateRunner = stateWrites->tracking(runInStateDatabase);
    data->withStateDb = sessionStateDatabase(trackedStateRunner);
    data->withCharacterStateDb = characterStateDatabase(trackedStateRunner);
    data->awaitStateWrites = [stateWrites] { stateWrites->awaitAll(); };
    data->stateCell = std::make_shared<KoL::Ref<KoL::LoadedState>>();
    data->luaInstanceCache = std::make_shared<KoL::Ref<KoL::LuaInstanceMap>>();
    data->whileLogDatabaseClosed = whileLogDatabaseClosed;
    return data;
}

KoL::ServerSessionType findOrCreateSession(const SessionTable& sessionTable, const std::optional<std::string>& cookie,
                                           const std::string& effectiveServer,
                                           const FileDatabaseRunner& runInLogDatabase,
                                           const FileDatabaseRunner& runInStateDatabase,
                                           const ConnectionManagerStarter& connectionManager,
                                           const WhileDatabaseClosed& whileLogDatabaseClosed) {
    SessionKey key = sessionKeyFor(cookie, effectiveServer);
    return sessionTable->with([&](SessionMap& sessions) {
        if (auto found = sessions.find(key); found != sessions.end()) return found->second;
        // Nothing is entered until the whole session stands, so a failure
        // here leaves the table as it was and the next request tries again.
        KoL::RequestQueue queue = connectionManager(effectiveServer);
        KoL::ServerSessionType session{
            queue, queue, newSessionData(runInLogDatabase, runInStateDatabase, whileLogDatabaseClosed)};
        sessions.emplace(std::move(key), session);
        return session;
    });
}

}  // namespace wendgate
