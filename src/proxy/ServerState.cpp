#include "proxy/ServerState.h"

namespace wendgate {

ServerState newServerState() {
    ServerState state;
    state.sessionTable = std::make_shared<KoL::ExclusiveCell<SessionMap>>(SessionMap{});
    state.logDatabaseTable = newDatabaseTable();
    state.stateDatabaseTable = newDatabaseTable();
    state.logDatabaseRunner = logDatabaseRunner(state.logDatabaseTable);
    state.stateDatabaseRunner = stateDatabaseRunner(state.stateDatabaseTable);
    state.whileLogDatabaseClosed = whileDatabaseClosed(state.logDatabaseTable);
    return state;
}

}  // namespace wendgate
