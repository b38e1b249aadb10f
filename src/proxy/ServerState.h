#pragma once
// The server's three lock-protected tables, made once at start-up and handed
// to every connection thread: the sessions, and the actors of the open log
// and state databases with the runners bound to them.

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
using SessionMap = std::map<SessionKey, KoL::ServerSessionType>;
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
// databases.
ServerState newServerState();

}  // namespace wendgate
