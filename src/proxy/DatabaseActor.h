#pragma once
// One thread per SQLite file: it owns the open database and runs the
// actions queued for it one at a time, in queue order, whoever queued them.

#include <chrono>
#include <functional>
#include <memory>

#include "base/Channel.h"
#include "base/UtilTypes.h"
#include "base/Waiter.h"

namespace wendgate {

struct DatabaseWork {
    KoL::DatabaseAction action;
    // Filled with done or the action's failure once the action has run.
    std::shared_ptr<KoL::OneShot<KoL::Unit>> completion;
};

using DatabaseChannel = std::shared_ptr<KoL::Channel<DatabaseWork>>;

// At most this many actions wait for one state database: past it the
// producer waits. A log database's queue has no such bound: its producers
// must not wait for it (a row is handed over after its page's answer, by
// whichever thread settles its place), and what a session's rows may hold
// there is bounded in bytes before its page loads begin
// (SessionDataType::logRowBytes).
inline constexpr std::size_t databaseQueueCapacity = 32;

// A channel of that capacity (0: unbounded).
DatabaseChannel newDatabaseChannel(std::size_t capacity = databaseQueueCapacity);

// Runs the channel's work on the database for ever. The actions waiting
// together are written in one transaction (each in a savepoint of its own;
// an OwnTransactionAction alone between them), and their completions are
// filled once it is committed. A failing action prints its failure text as
// one line and fills its completion with the failure, losing none of the
// others; the actor goes on with the next action. A try that another
// connection keeps out (SQLITE_BUSY or SQLITE_LOCKED once the busy timeout
// has passed) fails nothing: its actions are taken back and tried again,
// with a growing pause, until they are written, and the later work waits
// behind them in its order; the console says once that the database is
// locked and once that it is written again. An action that cannot run
// inside a transaction (one that changes the journal) must be an
// OwnTransactionAction, and an action may be run again after a try that
// was kept out (what it did then was taken back). The actor moves a write-ahead log into its file
// itself, when it has nothing else to do (or once the log is large), not
// after every commit. Memory freed by a run of work is given back to the
// system once the channel has been quiet for a moment.
[[noreturn]] void databaseActor(sqlite3* db, const DatabaseChannel& channel);

// How an actor that nobody needs ends: once nothing was queued for
// `idleLimit` it calls `leave`, which closes the channel if it is still
// empty (so no later action can be queued on it) and forgets the actor;
// when `leave` says so, the database is closed and the thread ends.
struct DatabaseIdleEnd {
    std::chrono::milliseconds idleLimit;
    std::function<bool()> leave;
    // For work nobody waits for (page rows): after a batch of fewer than
    // `gatherBelow` actions the actor pauses this long, so that work queued
    // meanwhile is written together instead of waking it action by action.
    // A backlog is written without pauses.
    std::chrono::milliseconds gatherPause{0};
};
inline constexpr std::size_t gatherBelow = 8;
void databaseActor(sqlite3* db, const DatabaseChannel& channel, const DatabaseIdleEnd& idleEnd);

// Starts an actor for the open database (which it then owns and never
// closes) and returns its channel.
DatabaseChannel startDatabaseActor(sqlite3* db);
// Starts an actor on the channel that ends as `idleEnd` says, closing the
// database.
void startDatabaseActor(sqlite3* db, DatabaseChannel channel, DatabaseIdleEnd idleEnd);

// Queues the action on the actor and returns its completion at once; waits
// while the actor's channel is full. Fails on a closed channel.
KoL::DatabaseCompletion queueDatabaseWork(const DatabaseChannel& channel, KoL::DatabaseAction action);
// The same, with nothing queued and nothing when the channel is closed.
std::optional<KoL::DatabaseCompletion> queueDatabaseWorkUnlessClosed(const DatabaseChannel& channel,
                                                                     KoL::DatabaseAction& action);

}  // namespace wendgate
