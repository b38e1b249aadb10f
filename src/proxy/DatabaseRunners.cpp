#include "proxy/DatabaseRunners.h"

#include <sqlite3.h>

#include <functional>
#include <utility>

#include "base/Console.h"
#include "base/Util.h"
#include "state/PageLoadLog.h"

namespace wendgate {
namespace {

// Holds the table's lock while a new file is opened and prepared, so two
// callers of one new file name start one actor.
DatabaseChannel actorFor(const DatabaseTable& table, const std::string& fileName, const std::string& openingLine,
                         const char* directoryKind, const std::function<void(sqlite3*)>& prepare) {
    return table->with([&](std::map<std::string, DatabaseChannel>& actors) {
        if (auto found = actors.find(fileName); found != actors.end()) return found->second;
        KoL::printLine(openingLine + fileName);
        sqlite3* db = KoL::openDatabaseIn(directoryKind, fileName);
        try {
            prepare(db);
        } catch (...) {
            sqlite3_close(db);
            throw;
        }
        DatabaseChannel channel = startDatabaseActor(db);
        actors.emplace(fileName, channel);
        return channel;
    });
}

}  // namespace

DatabaseTable newDatabaseTable() {
    return std::make_shared<KoL::ExclusiveCell<std::map<std::string, DatabaseChannel>>>(
        std::map<std::string, DatabaseChannel>{});
}

KoL::DatabaseCompletion runInLogDatabase(const DatabaseTable& table, const std::string& fileName,
                                         KoL::DatabaseAction action) {
    auto channel = actorFor(table, fileName, "opening log db: ", "sqlite3 log", [](sqlite3* db) {
        // A report copies a live log under a read lock; an insert meanwhile
        // waits for it instead of failing and losing its row.
        sqlite3_busy_timeout(db, 10000);
        KoL::doDbQuery_(db, std::string(createPageloadsTableSql), {});
    });
    return queueDatabaseWork(channel, std::move(action));
}

KoL::DatabaseCompletion runInStateDatabase(const DatabaseTable& table, const std::string& fileName,
                                           KoL::DatabaseAction action) {
    auto channel = actorFor(table, fileName, "opening state db: ", "state", [](sqlite3*) {});
    return queueDatabaseWork(channel, std::move(action));
}

WhileDatabaseClosed whileDatabaseClosed(DatabaseTable table) {
    return [table = std::move(table)](const std::string& fileName, const std::function<void()>& step) {
        return table->with([&](std::map<std::string, DatabaseChannel>& open) {
            if (open.contains(fileName)) return false;
            step();
            return true;
        });
    };
}

FileDatabaseRunner logDatabaseRunner(DatabaseTable table) {
    return [table = std::move(table)](const std::string& fileName, KoL::DatabaseAction action) {
        return runInLogDatabase(table, fileName, std::move(action));
    };
}

FileDatabaseRunner stateDatabaseRunner(DatabaseTable table) {
    return [table = std::move(table)](const std::string& fileName, KoL::DatabaseAction action) {
        return runInStateDatabase(table, fileName, std::move(action));
    };
}

}  // namespace wendgate
