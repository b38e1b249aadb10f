/*
 * Assembles the server's shared tables and the functions bound to them.
 */
#include "proxy/ServerState.h"

namespace wendgate {

ServerState newServerState(std::chrono::milliseconds databaseIdle, std::chrono::milliseconds databaseBusy) {
    ServerState state;
    state.sessionTable = std::make_shared<KoL::ExclusiveCell<SessionMap>>(SessionMap{});
    state.logDatabaseTable = newDatabaseTable();
    state.stateDatabaseTable = newDatabaseTable();
    // The runners take the tables made just above, so the tables must exist first; otherwise they
    // would be bound to null pointers.
    state.logDatabaseRunner = logDatabaseRunner(state.logDatabaseTable, databaseIdle, databaseBusy);
    state.stateDatabaseRunner = stateDatabaseRunner(state.stateDatabaseTable, databaseIdle, databaseBusy);
    state.whileLogDatabaseClosed = whileDatabaseClosed(state.logDatabaseTable);
    return state;
}

}  // namespace wendgate
