/*
 * Finds, creates and retires sessions, all through the one locked table. A request gets a copy of
 * the session record, and the shared data pointer in that copy is what marks the session as busy.
 * The sweep thread relies on this count: it takes idle entries out under the lock and does the
 * slow closing work afterwards. Code that keeps the data pointer for long keeps its session open
 * for as long.
 */
#include "proxy/SessionTable.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "base/FreedMemory.h"
#include "base/Threads.h"
#include "base/Util.h"
#include "kol/ConnectionManager.h"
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
    // The cells are made here, once, and filled later by requests; all requests of the session
    // hold the same cells through this record.
    data->apiStatusCache = std::make_shared<KoL::Ref<KoL::ApiStatusCell>>(KoL::emptyApiStatusCell());
    // Starts at the present time, so a new session does not look as if the server had last replied
    // long ago.
    data->lastResponseTime = std::make_shared<KoL::Ref<KoL::UtcTime>>(std::chrono::system_clock::now());
    data->itemDataCache = std::make_shared<KoL::Ref<std::shared_ptr<const KoL::ItemDataLookups>>>();
    data->withLogDb = sessionLogDatabase(runInLogDatabase);
    auto stateWrites = std::make_shared<StateWriteTracker>();
    // Both state functions below go through this one tracker, so awaitAll covers writes made by
    // either. A runner passed in untracked would escape the wait.
    FileDatabaseRunner trackedStateRunner = stateWrites->tracking(runInStateDatabase);
    data->withStateDb = sessionStateDatabase(trackedStateRunner);
    data->withCharacterStateDb = characterStateDatabase(trackedStateRunner);
    // Captures the tracker and not the session data: a pointer to the data stored inside itself
    // would keep its use count above one, and the sweep would never find the session idle.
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
        // Read once the lock is held, so time spent waiting for the table does not age the entry.
        auto now = std::chrono::steady_clock::now();
        if (auto found = sessions.find(key); found != sessions.end()) {
            found->second.lastUse = now;
            return found->second.session;
        }
        // Nothing is entered until the whole session stands, so a failure
        // here leaves the table as it was and the next request tries again.
        KoL::RequestQueue queue = connectionManager(effectiveServer);
        // Page requests and the second queue slot share one connection manager, so stopping it
        // once is enough when the session closes.
        KoL::ServerSessionType session{
            queue, queue, newSessionData(runInLogDatabase, runInStateDatabase, whileLogDatabaseClosed)};
        sessions.emplace(std::move(key), SessionEntry{session, now});
        return session;
    });
}

std::size_t closeIdleSessions(const SessionTable& sessionTable, std::chrono::milliseconds idleLimit,
                              std::chrono::steady_clock::time_point now) {
    std::vector<KoL::ServerSessionType> closing = sessionTable->with([&](SessionMap& sessions) {
        std::vector<KoL::ServerSessionType> idle;
        for (auto it = sessions.begin(); it != sessions.end();) {
            SessionEntry& entry = it->second;
            // Only the table can hand the data out, and it is held now: a
            // count of one cannot grow while the lock is held.
            if (entry.session.sessionDataRecord.use_count() > 1) entry.lastUse = now;
            // With a limit of 15 minutes, an entry last used 14 minutes ago stays and one last
            // used exactly 15 minutes ago goes. An entry in use was just set to now, so its age is
            // zero.
            if (now - entry.lastUse < idleLimit) {
                ++it;
                continue;
            }
            // Moved and not copied, so the table's reference passes to the list and the data lives
            // on until the list is cleared.
            idle.push_back(std::move(entry.session));
            // erase returns the next entry; the erased iterator must not be advanced.
            it = sessions.erase(it);
        }
        return idle;
    });
    // Done after the lock is released, so that requests of other sessions need not wait for it.
    for (const KoL::ServerSessionType& session : closing)
        if (session.pageRequestQueue) KoL::stopConnectionManager(session.pageRequestQueue);
    // Counted before the list is emptied, as the result needs it.
    std::size_t closed = closing.size();
    closing.clear();  // the Lua states close here, outside the table's lock
    // Comes after the clear, since only then is the sessions' memory free to be given back.
    if (closed > 0) KoL::releaseFreedMemory();
    return closed;
}

void startIdleSessionSweep(const SessionTable& sessionTable, std::chrono::milliseconds idleLimit) {
    // A quarter of the limit, kept between 10 ms and 60 s: 15 minutes gives 225 s and so 60 s,
    // while 20 ms gives 5 ms and so 10 ms. A session can thus outstay its limit by about one
    // period.
    auto period = std::clamp<std::chrono::milliseconds>(idleLimit / 4, std::chrono::milliseconds(10),
                                                         std::chrono::seconds(60));
    // The thread holds the table weakly, for a strong pointer would keep it alive for good. The
    // strong one taken in each round is dropped before the next sleep, and the loop ends once the
    // table is gone.
    KoL::forkThread([weakTable = std::weak_ptr(sessionTable), idleLimit, period] {
        for (;;) {
            std::this_thread::sleep_for(period);
            SessionTable table = weakTable.lock();
            if (!table) return;
            closeIdleSessions(table, idleLimit, std::chrono::steady_clock::now());
        }
    });
}

}  // namespace wendgate
