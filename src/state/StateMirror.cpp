#include "state/StateMirror.h"

#include <sqlite3.h>

#include <array>
#include <string_view>

#include "base/Console.h"
#include "base/Util.h"
#include "state/StateStore.h"
#include "kol/StateTables.h"

namespace wendgate {
namespace {

struct MirroredTable {
    std::string table;
    KoL::StateMap map;
};

void rewriteTables(sqlite3* db, const std::array<MirroredTable, 3>& tables) {
    KoL::doDbQuery_(db, "BEGIN", {});
    try {
        for (const auto& [table, map] : tables) {
            KoL::doDbQuery_(db, createStateTableSql(table), {});
            KoL::doDbQuery_(db, deleteAllStateRowsSql(table), {});
            for (const auto& [name, value] : map) KoL::doDbQuery_(db, insertStateRowSql(table), {name, value});
        }
        KoL::doDbQuery_(db, "COMMIT", {});
    } catch (...) {
        // Some failures end the transaction by themselves; roll back only
        // what is still open, so later actions never run inside it.
        if (!sqlite3_get_autocommit(db)) {
            try {
                KoL::doDbQuery_(db, "ROLLBACK", {});
            } catch (...) {
            }
        }
        throw;
    }
}

}  // namespace

void mirrorStateIntoDatabase(const KoL::RefType& ref) {
    KoL::SessionDataType& session = KoL::sessionDataOf(ref);
    // Snapshot and hand-over happen in one update of the cell, so write-
    // throughs of changes made before it run before the mirror and those of
    // later changes after it.
    KoL::DatabaseCompletion done = updateLoadedState(ref, [&](const KoL::StateKey& key, const KoL::StateMaps& maps) {
        std::array<MirroredTable, 3> tables{MirroredTable{stateTableNameFor("character", key), maps.character},
                                            MirroredTable{stateTableNameFor("ascension", key), maps.ascension},
                                            MirroredTable{stateTableNameFor("day", key), maps.day}};
        return session.withCharacterStateDb(
            key.characterName, KoL::OwnTransactionAction{[tables = std::move(tables)](sqlite3* db) {
                rewriteTables(db, tables);
                KoL::printLine("storing loaded settings.");
            }});
    });
    done();
}

}  // namespace wendgate
