#pragma once
// One thread per SQLite file: it owns the open database and runs the
// actions queued for it one at a time, in queue order, whoever queued them.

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

// Runs the channel's work on the database for ever. A failing action prints
// its failure text as one line and fills its completion with the failure;
// the actor goes on with the next action.
[[noreturn]] void databaseActor(sqlite3* db, const DatabaseChannel& channel);

// Starts an actor for the open database (which it then owns and never
// closes) and returns its channel.
DatabaseChannel startDatabaseActor(sqlite3* db);

// Queues the action on the actor and returns its completion at once.
KoL::DatabaseCompletion queueDatabaseWork(const DatabaseChannel& channel, KoL::DatabaseAction action);

}  // namespace wendgate
