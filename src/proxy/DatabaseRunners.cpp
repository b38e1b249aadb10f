#include "proxy/DatabaseRunners.h"

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/Util.h"
#include "state/PageLoadLog.h"

namespace wendgate {
namespace {

constexpr std::chrono::milliseconds rowGatherPause{5};

// Called by an actor that has been idle for its limit: under the table's
// lock, so that nobody is handed its channel meanwhile.
std::function<bool()> leaveTable(const DatabaseTable& table, const std::string& fileName,
                                 const DatabaseChannel& channel) {
    return [weakTable = std::weak_ptr(table), fileName, channel] {
        DatabaseTable held = weakTable.lock();
        if (!held) return channel->closeIfEmpty();
        return held->with([&](std::map<std::string, DatabaseChannel>& actors) {
            if (!channel->closeIfEmpty()) return false;
            if (auto found = actors.find(fileName); found != actors.end() && found->second == channel)
                actors.erase(found);
            return true;
        });
    };
}

// A write-ahead log with synchronous NORMAL: a commit is one append to the
// log and no flush to the disk, yet it survives a crash of the process; the
// log is moved into the file at checkpoints. A database that cannot switch
// (another connection holds it, a file system without shared memory) stays
// in its rollback journal, flushed at every commit as before.
void useWriteAheadLog(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL;", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* mode = sqlite3_column_text(statement, 0);
        wal = mode && std::string_view(reinterpret_cast<const char*>(mode)) == "wal";
    }
    sqlite3_finalize(statement);
    // Its actor checkpoints the log; what a checkpoint empties is cut back.
    if (wal)
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=67108864;", nullptr, nullptr, nullptr);
}

// What a runner's actors have in common but for their file.
struct ActorKind {
    const char* openingLine;
    const char* directoryKind;
    std::function<void(sqlite3*)> prepare;
    std::size_t queueCapacity;
    std::chrono::milliseconds gatherPause;
};

// Holds the table's lock while a new file is opened and prepared, so two
// callers of one new file name start one actor.
DatabaseChannel actorFor(const DatabaseTable& table, const std::string& fileName, const ActorKind& kind,
                         std::chrono::milliseconds idleLimit, std::chrono::milliseconds busyWait) {
    return table->with([&](std::map<std::string, DatabaseChannel>& actors) {
        if (auto found = actors.find(fileName); found != actors.end()) return found->second;
        KoL::printLine(kind.openingLine + fileName);
        sqlite3* db = KoL::openDatabaseIn(kind.directoryKind, fileName);
        DatabaseChannel channel = newDatabaseChannel(kind.queueCapacity);
        try {
            // Under the table's lock a file another program holds must not
            // keep every other file waiting: then the actor prepares it, as
            // its first work, trying again until it is let in.
            sqlite3_busy_timeout(db, 0);
            bool keptOut = false;
            try {
                kind.prepare(db);
            } catch (const KoL::SqliteError& e) {
                if (!e.lockedOut()) throw;
                keptOut = true;
            }
            // A report copies a live log under a read lock, another program
            // may hold the file: one try waits this long, and the actor
            // tries again after it.
            sqlite3_busy_timeout(db, static_cast<int>(busyWait.count()));
            if (keptOut) queueDatabaseWork(channel, KoL::OwnTransactionAction{kind.prepare});
            startDatabaseActor(db, channel,
                               DatabaseIdleEnd{idleLimit, leaveTable(table, fileName, channel), kind.gatherPause});
        } catch (...) {
            sqlite3_close(db);
            throw;
        }
        actors.emplace(fileName, channel);
        return channel;
    });
}

// An actor that closed as idle has left the table: the next look opens
// the file again.
KoL::DatabaseCompletion queueOnActor(const std::function<DatabaseChannel()>& findActor, KoL::DatabaseAction action) {
    for (;;) {
        if (auto completion = queueDatabaseWorkUnlessClosed(findActor(), action)) return *completion;
    }
}

}  // namespace

DatabaseTable newDatabaseTable() {
    return std::make_shared<KoL::ExclusiveCell<std::map<std::string, DatabaseChannel>>>(
        std::map<std::string, DatabaseChannel>{});
}

KoL::DatabaseCompletion runInLogDatabase(const DatabaseTable& table, const std::string& fileName,
                                         KoL::DatabaseAction action, std::chrono::milliseconds idleLimit,
                                         std::chrono::milliseconds busyWait) {
    static const ActorKind logs{"opening log db: ", "sqlite3 log",
                                [](sqlite3* db) {
                                    // A row holds a whole page and two statuses:
                                    // pages of 16 KiB take it in a few writes (a
                                    // new log only; an existing one keeps its own).
                                    sqlite3_exec(db, "PRAGMA page_size=16384;", nullptr, nullptr, nullptr);
                                    useWriteAheadLog(db);
                                    KoL::doDbQuery_(db, std::string(createPageloadsTableSql), {});
                                },
                                // Rows are bounded in bytes before their page loads.
                                0,
                                // Nobody waits for a row: a few go together.
                                rowGatherPause};
    return queueOnActor([&] { return actorFor(table, fileName, logs, idleLimit, busyWait); }, std::move(action));
}

KoL::DatabaseCompletion runInStateDatabase(const DatabaseTable& table, const std::string& fileName,
                                           KoL::DatabaseAction action, std::chrono::milliseconds idleLimit,
                                           std::chrono::milliseconds busyWait) {
    // The actor that closed as idle may still be closing it: the busy
    // timeout covers that too.
    static const ActorKind states{"opening state db: ", "state", useWriteAheadLog, databaseQueueCapacity,
                                  // A page's answer waits for its state writes.
                                  std::chrono::milliseconds(0)};
    return queueOnActor([&] { return actorFor(table, fileName, states, idleLimit, busyWait); }, std::move(action));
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

FileDatabaseRunner logDatabaseRunner(DatabaseTable table, std::chrono::milliseconds idleLimit,
                                     std::chrono::milliseconds busyWait) {
    return [table = std::move(table), idleLimit, busyWait](const std::string& fileName, KoL::DatabaseAction action) {
        return runInLogDatabase(table, fileName, std::move(action), idleLimit, busyWait);
    };
}

FileDatabaseRunner stateDatabaseRunner(DatabaseTable table, std::chrono::milliseconds idleLimit,
                                       std::chrono::milliseconds busyWait) {
    return [table = std::move(table), idleLimit, busyWait](const std::string& fileName, KoL::DatabaseAction action) {
        return runInStateDatabase(table, fileName, std::move(action), idleLimit, busyWait);
    };
}

}  // namespace wendgate
