#include "state/StateStore.h"

#include <sqlite3.h>

#include "base/Exceptions.h"
#include "kol/Api.h"
#include "base/Util.h"
#include "kol/StateTables.h"

namespace wendgate {
namespace {

using KoL::StateMap;
using KoL::StateMaps;

template <class Maps>
auto& mapOfKind(Maps& maps, std::string_view kind) {
    if (kind == "request") return maps.request;
    if (kind == "session") return maps.session;
    if (kind == "character") return maps.character;
    if (kind == "ascension") return maps.ascension;
    if (kind == "day") return maps.day;
    throw KoL::InternalError("Invalid state table type: " + std::string(kind));
}

// Changes one variable of the kind's map as one atomic update of the cell.
// For a lasting kind the write-through is handed to the state database's
// thread inside that same update, so the table sees the changes in the order
// memory saw them; the table and the database file are named from the key of
// the maps being changed, so nothing inside the update waits for the api.php
// status. A failure (an unknown kind, no state, the hand-over) leaves the
// maps as they were.
void changeVariable(const KoL::RefType& ref, std::string_view kind, const std::string& name,
                    const std::optional<std::string>& value) {
    KoL::stateCellOf(ref);  // a request without loaded state fails first
    const StateMaps kinds;
    mapOfKind(kinds, kind);  // then an unknown kind, before anything changes
    bool lasting = kind != "request";
    KoL::SessionDataType& session = KoL::sessionDataOf(ref);
    updateLoadedState(ref, [&](const KoL::StateKey& key, StateMaps& maps) {
        if (lasting) {
            std::string table = stateTableNameFor(kind, key);
            KoL::DatabaseAction action = [table, name, value](sqlite3* db) {
                KoL::doDbQuery_(db, createStateTableSql(table), {});
                if (value) KoL::doDbQuery_(db, insertStateRowSql(table), {name, *value});
                else KoL::doDbQuery_(db, deleteStateRowSql(table), {name});
            };
            session.withCharacterStateDb(key.characterName, std::move(action));
        }
        StateMap& map = mapOfKind(maps, kind);
        if (value) map.insert_or_assign(name, *value);
        else map.erase(name);
    });
}

}  // namespace

StateMap& stateMapOfKind(StateMaps& maps, std::string_view kind) { return mapOfKind(maps, kind); }

const StateMap& stateMapOfKind(const StateMaps& maps, std::string_view kind) { return mapOfKind(maps, kind); }

void throwNoStateLoaded() { throw KoL::InternalError("No state loaded for this session"); }

std::pair<KoL::StateKey, StateMaps> loadedStateOf(const KoL::RefType& ref) {
    KoL::LoadedState state = KoL::stateCellOf(ref)->read();
    if (!state) throwNoStateLoaded();
    return std::move(*state);
}

std::optional<std::string> getState(const KoL::RefType& ref, std::string_view kind, const std::string& name) {
    // One value read where it is, not a copy of every map.
    return KoL::stateCellOf(ref)->inspect([&](const KoL::LoadedState& state) -> std::optional<std::string> {
        if (!state) throwNoStateLoaded();
        const StateMap& map = mapOfKind(state->second, kind);
        auto found = map.find(name);
        if (found == map.end()) return std::nullopt;
        return found->second;
    });
}

void setState(const KoL::RefType& ref, std::string_view kind, const std::string& name, const std::string& value) {
    changeVariable(ref, kind, name, value);
}

void unsetState(const KoL::RefType& ref, std::string_view kind, const std::string& name) {
    changeVariable(ref, kind, name, std::nullopt);
}

void uglyhack_resetFightState(const KoL::RefType& ref) {
    static constexpr std::string_view prefix = "fight.";
    const StateMap day = loadedStateOf(ref).second.day;
    // The map is in ascending name order already.
    for (const auto& [name, value] : day)
        if (std::string_view(name).substr(0, prefix.size()) == prefix) unsetState(ref, "day", name);
}

std::string stateTableName(const KoL::RefType& ref, std::string_view kind) {
    const KoL::ApiInfo info = KoL::getApiInfo(ref);
    std::optional<std::string> sessionId;
    if (kind == "session") sessionId = KoL::getSessid(KoL::connectionOf(ref).requestCookie);
    // Only the kinds that use a number read it, so a field that failed to
    // parse fails those kinds alone.
    bool numbered = kind == "ascension" || kind == "day" || kind == "session";
    bool daily = kind == "day" || kind == "session";
    return stateTableNameFor(kind, numbered ? info.apiAscension() : 0, daily ? info.apiDaysThisRun() : 0,
                             sessionId);
}

}  // namespace wendgate
