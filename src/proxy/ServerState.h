#pragma once
// The server's three lock-protected tables, made once at start-up and handed
// to every connection thread: the sessions, and the actors of the open log
// and state databases with the runners bound to them.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/ExclusiveCell.h"
#include "base/UtilTypes.h"
#include "proxy/DatabaseRunners.h"

namespace wendgate {

// (session id of the cookie, effective server), compared exactly. Requests
// without a usable session cookie share the key with the absent id.
using SessionKey = std::pair<std::optional<std::string>, std::string>;
// A session and when it was last in use: looked up by a request, or found
// held by one (or by work of its own) when idle sessions were looked for.
struct SessionEntry {
    KoL::ServerSessionType session;
    std::chrono::steady_clock::time_point lastUse;
};
using SessionMap = std::map<SessionKey, SessionEntry>;
using SessionTable = std::shared_ptr<KoL::ExclusiveCell<SessionMap>>;

struct ServerState {
    SessionTable sessionTable;
    DatabaseTable logDatabaseTable;
    DatabaseTable stateDatabaseTable;
    FileDatabaseRunner logDatabaseRunner;    // runInLogDatabase on logDatabaseTable
    FileDatabaseRunner stateDatabaseRunner;  // runInStateDatabase on stateDatabaseTable
    WhileDatabaseClosed whileLogDatabaseClosed;  // on logDatabaseTable
};

// The three tables, empty, made in the order sessions, log databases, state
// databases; a database actor idle for the limit closes its file, and one try
// of an actor waits at most `databaseBusy` for a file another connection holds.
ServerState newServerState(std::chrono::milliseconds databaseIdle = databaseIdleLimit,
                           std::chrono::milliseconds databaseBusy = databaseBusyWait);

}  // namespace wendgate
