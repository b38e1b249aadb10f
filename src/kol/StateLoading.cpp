#include "kol/StateLoading.h"

#include <sqlite3.h>

#include <memory>

#include "kol/Api.h"
#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/Util.h"
#include "kol/StateTables.h"
#include "base/TextLog.h"

namespace KoL {
namespace {

std::string requiredSessionId(const RefType& ref) {
    auto sessionId = getSessid(connectionOf(ref).requestCookie);
    if (!sessionId) throw MissingSessionIdError();
    return *sessionId;
}

StateKey keyOf(const ApiInfo& info, std::string sessionId) {
    return {info.apiCharName(), info.apiAscension(), info.apiDaysThisRun(), std::move(sessionId)};
}

StateMap readStateTable(sqlite3* db, const std::string& kind, const StateKey& key) {
    std::string table = wendgate::stateTableNameFor(kind, key);
    doDbQuery_(db, wendgate::createStateTableSql(table), {});
    StateMap map;
    for (auto& row : doDbQuery(db, wendgate::selectStateTableSql(table), {})) {
        if (row.size() != 2 || !row[0] || !row[1]) throw InternalError("Error loading state from database");
        map.insert_or_assign(std::move(*row[0]), std::move(*row[1]));
    }
    return map;
}

// Runs on the state database's thread. The tables are those of the key the
// maps will be stored under, and the session entries come from the same
// status the key was made from.
StateMaps readStateMaps(sqlite3* db, const ApiInfo& info, const StateKey& key) {
    StateMaps maps;
    maps.session = readStateTable(db, "session", key);
    if (!maps.session.contains("character")) {
        printLine("DB:Retrieving session data...");
        printLine("DB:retrieved name=" + key.characterName);
        maps.session = {{"character", key.characterName},
                        {"pwd", info.apiPwd()},
                        {"ascension number", std::to_string(key.ascension)},
                        {"day", std::to_string(key.daysThisRun)}};
    }
    maps.character = readStateTable(db, "character", key);
    maps.ascension = readStateTable(db, "ascension", key);
    maps.day = readStateTable(db, "day", key);
    return maps;
}

}  // namespace

StateKey sessionInfo(const RefType& ref) {
    std::string sessionId = requiredSessionId(ref);
    return keyOf(getApiInfo(ref), std::move(sessionId));
}

void loadStateFromDb(const RefType& ref) {
    std::string sessionId = requiredSessionId(ref);
    const ApiInfo info = getApiInfo(ref);
    const StateKey key = keyOf(info, std::move(sessionId));
    SessionDataType& session = sessionDataOf(ref);
    // The key alone is looked at: the maps are not copied for it.
    if (session.stateCell->inspect([&](const LoadedState& held) { return held && held->first == key; })) return;

    wendgate::logTimeInterval(ref, "read state from db", [&] {
        printLine("loading state from DB...");
        auto maps = std::make_shared<StateMaps>();
        DatabaseCompletion done =
            session.withStateDb(ref, [maps, info, key](sqlite3* db) { *maps = readStateMaps(db, info, key); });
        done();
        // The dropped states close here, outside the cache's lock (a state
        // still in use closes when its run ends).
        session.luaInstanceCache->exchange({});
        session.stateCell->write(std::make_pair(key, std::move(*maps)));
    });
}

}  // namespace KoL
