#pragma once
// The two database runners: each finds or starts the actor of a named file
// (page-load log databases under "logs/raw/", state databases under
// "state/") and queues an action on it. One actor and one open database per
// file name, shared by every session; an actor with nothing to do for its
// idle limit closes its database and ends, and the next action opens the
// file again.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/ExclusiveCell.h"
#include "base/UtilTypes.h"
#include "proxy/DatabaseActor.h"

namespace wendgate {

// File name (no directory) to the channel of that file's actor; taking the
// cell is the table's lock. An actor removes its entry when it ends.
using DatabaseTable = std::shared_ptr<KoL::ExclusiveCell<std::map<std::string, DatabaseChannel>>>;

DatabaseTable newDatabaseTable();

// (file name, action) to the action's completion; what a session binds, with
// the file name made from its character, into withLogDb and withStateDb.
using FileDatabaseRunner = std::function<KoL::DatabaseCompletion(const std::string&, KoL::DatabaseAction)>;

// How long an actor waits for work before it closes its database.
inline constexpr std::chrono::milliseconds databaseIdleLimit = std::chrono::minutes(15);
// How long one try of an actor waits for a database another connection
// holds (a report reading it, a program with a change open) before it is
// taken back and tried again.
inline constexpr std::chrono::milliseconds databaseBusyWait = std::chrono::seconds(10);

// Both return as soon as the action is queued (a state database's runner
// waits while its actor's queue is full; a log's never does). When the file has no actor they print "opening log db: "
// / "opening state db: " and the name, open the file (the log runner also
// creates `pageloads`) and start its actor; when that fails nothing is
// queued, the table stays as it was and the failure goes to the caller, so
// the next call tries again. A file another connection holds is not waited
// for under the table's lock: its actor prepares it first, trying again
// until it is let in.
KoL::DatabaseCompletion runInLogDatabase(const DatabaseTable& table, const std::string& fileName,
                                         KoL::DatabaseAction action,
                                         std::chrono::milliseconds idleLimit = databaseIdleLimit,
                                         std::chrono::milliseconds busyWait = databaseBusyWait);
KoL::DatabaseCompletion runInStateDatabase(const DatabaseTable& table, const std::string& fileName,
                                           KoL::DatabaseAction action,
                                           std::chrono::milliseconds idleLimit = databaseIdleLimit,
                                           std::chrono::milliseconds busyWait = databaseBusyWait);

FileDatabaseRunner logDatabaseRunner(DatabaseTable table, std::chrono::milliseconds idleLimit = databaseIdleLimit,
                                     std::chrono::milliseconds busyWait = databaseBusyWait);

// Runs the step, holding the table's lock, when the table holds no actor
// (and so no open database) for the name: nothing opens the file until the
// step ends. False, without running the step, when the file is open.
using WhileDatabaseClosed = std::function<bool(const std::string& fileName, const std::function<void()>& step)>;
WhileDatabaseClosed whileDatabaseClosed(DatabaseTable table);
FileDatabaseRunner stateDatabaseRunner(DatabaseTable table, std::chrono::milliseconds idleLimit = databaseIdleLimit,
                                       std::chrono::milliseconds busyWait = databaseBusyWait);

}  // namespace wendgate
