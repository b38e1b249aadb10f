#include "proxy/DatabaseActor.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/FreedMemory.h"
#include "base/Threads.h"

namespace wendgate {
namespace {

// After a run of work, the quiet time after which freed memory goes back.
constexpr auto quietBeforeGivingBack = std::chrono::seconds(1);
constexpr int actionsBetweenGivingBack = 256;

// A write-ahead log is moved into its file (a checkpoint, which flushes the
// disk) when the actor has nothing else to do and the log holds this many
// pages, or whatever it holds once the actor is quiet; while work keeps
// coming, only once the log holds the cap. Never after every commit: that
// would flush the disk for every few rows.
constexpr int idleCheckpointPages = 1000;
constexpr int checkpointCapPages = 8192;

// Called by SQLite after each commit in a write-ahead log, with its size.
int rememberLogSize(void* pages, sqlite3*, const char*, int size) {
    *static_cast<int*>(pages) = size;
    return SQLITE_OK;
}

// Moves what it can of the log into the file without waiting for readers;
// what a reader still needs stays for the next one.
void checkpoint(sqlite3* db, int& logPages) {
    int inLog = 0, moved = 0;
    if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &inLog, &moved) == SQLITE_OK)
        logPages = inLog - moved;
}

// A statement of the batch's own; its failure is handled here, so it prints
// nothing.
int execute(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

bool lockedOut(int rc) { return KoL::SqliteError::isLockedOut(rc); }

bool lockedOut(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const KoL::SqliteError& e) {
        return e.lockedOut();
    } catch (...) {
        return false;
    }
}

// The tries of one actor's database. A try that another connection keeps out
// (a program holding the file for writing) is no failure of its
// actions: they stay queued, in their order, and are tried again until they
// are written, however long that takes. The console hears of it once when a
// try is first kept out and once when the database takes writes again.
class Tries {
public:
    explicit Tries(sqlite3* db) : db(db) {}
    sqlite3* const db;

    // Runs `attempt` until it reports that it was not kept out; each try
    // waited the busy timeout already, and the pause between tries grows.
    template <class Attempt>
    void untilIn(Attempt&& attempt) {
        auto pause = firstPause;
        while (!attempt()) {
            if (!heldSince_) {
                heldSince_ = std::chrono::steady_clock::now();
                KoL::printLine("The database " + name() +
                               " is locked by another program: its writes wait and are tried again until it is free.");
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, longestPause);
        }
        if (!heldSince_) return;
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *heldSince_);
        heldSince_.reset();
        std::string locked = seconds.count() > 0 ? std::to_string(seconds.count()) + " s" : "less than a second";
        KoL::printLine("The database " + name() + " is written again (it was locked for " + locked +
                       "): the writes that waited are in it.");
    }

private:
    static constexpr std::chrono::milliseconds firstPause{50};
    static constexpr std::chrono::milliseconds longestPause{1000};

    std::string name() const {
        const char* file = sqlite3_db_filename(db, "main");
        return file && *file ? file : "in memory";
    }

    std::optional<std::chrono::steady_clock::time_point> heldSince_;
};

// Runs the action; a failure is printed at once, before any completion is
// filled, so that a waiting caller finds the line already written. A try kept
// out by another connection is no failure and prints nothing.
std::exception_ptr runAction(sqlite3* db, DatabaseWork& work) {
    try {
        work.action(db);
        return nullptr;
    } catch (...) {
        auto failure = std::current_exception();
        if (!lockedOut(failure)) KoL::printLine(KoL::failureText(failure));
        return failure;
    }
}

void complete(DatabaseWork& work, const std::exception_ptr& failure) {
    if (failure) work.completion->fail(failure);
    else work.completion->set(KoL::Unit{});
}

// The action's outcome once a try of it was not kept out.
std::exception_ptr runUntilIn(Tries& tries, DatabaseWork& work) {
    std::exception_ptr failure;
    tries.untilIn([&] {
        failure = runAction(tries.db, work);
        return !lockedOut(failure);
    });
    return failure;
}

void runAlone(Tries& tries, DatabaseWork& work) { complete(work, runUntilIn(tries, work)); }

// One try of the actions in one transaction, so that a backlog costs one
// commit; each runs in a savepoint of its own, and one that fails takes back
// only its own changes. The completions are filled after the COMMIT, so a
// completion that says done means committed. When the transaction itself is
// lost (a failure that ended it, a COMMIT that failed), the actions that had
// run are run again, each alone, and the rest follow alone too: none is lost
// with it. False, with everything taken back and nothing completed, when
// another connection kept the try out.
bool tryTogether(Tries& tries, std::span<DatabaseWork* const> works) {
    sqlite3* db = tries.db;
    if (execute(db, "BEGIN") != SQLITE_OK) {
        for (auto* work : works) runAlone(tries, *work);
        return true;
    }
    std::vector<std::exception_ptr> failures(works.size());
    std::size_t ran = 0;
    bool lost = false;
    bool keptOut = false;
    while (ran < works.size() && !lost) {
        if (int rc = execute(db, "SAVEPOINT action"); rc != SQLITE_OK) {
            lost = true;
            keptOut = lockedOut(rc);
            break;
        }
        std::exception_ptr& failure = failures[ran];
        failure = runAction(db, *works[ran++]);
        if (lockedOut(failure)) {
            lost = keptOut = true;
            break;
        }
        lost = sqlite3_get_autocommit(db) || (failure && execute(db, "ROLLBACK TO action") != SQLITE_OK) ||
               execute(db, "RELEASE action") != SQLITE_OK;
    }
    if (!lost) {
        if (int rc = execute(db, "COMMIT"); rc != SQLITE_OK) {
            lost = true;
            keptOut = lockedOut(rc);
        }
    }
    if (lost && !sqlite3_get_autocommit(db)) execute(db, "ROLLBACK");
    if (keptOut) return false;
    if (lost) {
        for (std::size_t i = 0; i < works.size(); ++i)
            if (i >= ran || !failures[i]) failures[i] = runUntilIn(tries, *works[i]);
    }
    for (std::size_t i = 0; i < works.size(); ++i) complete(*works[i], failures[i]);
    return true;
}

void runTogether(Tries& tries, std::span<DatabaseWork* const> works) {
    if (works.size() <= 1) {
        for (auto* work : works) runAlone(tries, *work);
        return;
    }
    tries.untilIn([&] { return tryTogether(tries, works); });
}

// The work taken off the channel at once, in order: runs of ordinary actions
// each in one transaction, an action with a transaction of its own alone
// between them.
void runBatch(Tries& tries, const std::vector<DatabaseWork*>& works) {
    auto start = works.begin();
    for (auto work = works.begin(); work != works.end(); ++work) {
        if (!(*work)->action.target<KoL::OwnTransactionAction>()) continue;
        runTogether(tries, std::span(start, work));
        runAlone(tries, **work);
        start = work + 1;
    }
    runTogether(tries, std::span(start, works.end()));
}

// Runs work until the channel has been quiet for `idleLimit` and `leave`
// agrees (for ever without `leave`).
void runUntilIdle(sqlite3* db, const DatabaseChannel& channel, std::chrono::milliseconds idleLimit,
                  const std::function<bool()>& leave, std::chrono::milliseconds gatherPause) {
    Tries tries(db);
    bool givenBack = true;
    int sinceGivingBack = 0;
    // Its own checkpoints in place of SQLite's after a commit.
    int logPages = 0;
    sqlite3_wal_hook(db, rememberLogSize, &logPages);
    struct Unhook {
        sqlite3* db;
        ~Unhook() { sqlite3_wal_hook(db, nullptr, nullptr); }
    } unhook{db};
    for (;;) {
        auto wait = givenBack ? idleLimit : std::min<std::chrono::milliseconds>(quietBeforeGivingBack, idleLimit);
        // What is queued goes together; it stays in the queue, counting
        // against its bound, until it is written, and half the queue is left
        // for what comes meanwhile.
        std::size_t taken = 0;
        if (channel->readSomeFor(wait, databaseQueueCapacity / 2, [&](const std::vector<DatabaseWork*>& works) {
                runBatch(tries, works);
                taken = works.size();
            })) {
            if (logPages >= checkpointCapPages || (logPages >= idleCheckpointPages && channel->size() == 0))
                checkpoint(db, logPages);
            else if (gatherPause.count() > 0 && taken < gatherBelow)
                std::this_thread::sleep_for(gatherPause);
            givenBack = false;
            // A long backlog gives back as it goes, not only at its end.
            sinceGivingBack += static_cast<int>(taken);
            if (sinceGivingBack >= actionsBetweenGivingBack) {
                KoL::releaseFreedMemory();
                sinceGivingBack = 0;
            }
            continue;
        }
        sinceGivingBack = 0;
        if (logPages > 0) checkpoint(db, logPages);
        if (!givenBack) {
            // The rows of a backlog were freed by this thread but allocated by
            // others: without this the process keeps their memory.
            KoL::releaseFreedMemory();
            givenBack = true;
            if (wait < idleLimit) continue;
        }
        if (leave && leave()) return;
    }
}

}  // namespace

DatabaseChannel newDatabaseChannel(std::size_t capacity) {
    return std::make_shared<KoL::Channel<DatabaseWork>>(capacity);
}

void databaseActor(sqlite3* db, const DatabaseChannel& channel) {
    runUntilIdle(db, channel, std::chrono::hours(1), nullptr, std::chrono::milliseconds(0));
    std::terminate();  // not reached: without `leave` the loop never ends
}

void databaseActor(sqlite3* db, const DatabaseChannel& channel, const DatabaseIdleEnd& idleEnd) {
    runUntilIdle(db, channel, idleEnd.idleLimit, idleEnd.leave, idleEnd.gatherPause);
    sqlite3_close(db);
}

DatabaseChannel startDatabaseActor(sqlite3* db) {
    DatabaseChannel channel = newDatabaseChannel();
    KoL::forkThread([db, channel] { databaseActor(db, channel); });
    return channel;
}

void startDatabaseActor(sqlite3* db, DatabaseChannel channel, DatabaseIdleEnd idleEnd) {
    KoL::forkThread([db, channel = std::move(channel), idleEnd = std::move(idleEnd)] {
        databaseActor(db, channel, idleEnd);
    });
}

std::optional<KoL::DatabaseCompletion> queueDatabaseWorkUnlessClosed(const DatabaseChannel& channel,
                                                                     KoL::DatabaseAction& action) {
    auto completion = std::make_shared<KoL::OneShot<KoL::Unit>>();
    DatabaseWork work{std::move(action), completion};
    if (!channel->writeUnlessClosed(work)) {
        action = std::move(work.action);
        return std::nullopt;
    }
    return KoL::waiterFor(std::move(completion));
}

KoL::DatabaseCompletion queueDatabaseWork(const DatabaseChannel& channel, KoL::DatabaseAction action) {
    if (auto completion = queueDatabaseWorkUnlessClosed(channel, action)) return *completion;
    throw KoL::InternalError("database work queued on a database that was closed");
}

}  // namespace wendgate
