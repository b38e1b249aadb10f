/*
 * Creates the shared tables and binds the database runners to them. The tables come first, because
 * each runner is built around the table it is handed and must share it with the state returned
 * here.
 */
#include "proxy/ServerState.h"

namespace wendgate {

ServerState newServerState(std::chrono::milliseconds databaseIdle) {
    ServerState state;
    state.sessionTable = std::make_shared<KoL::ExclusiveCell<SessionMap>>(SessionMap{});
    state.logDatabaseTable = newDatabaseTable();
    state.stateDatabaseTable = newDatabaseTable();
    state.logDatabaseRunner = logDatabaseRunner(state.logDatabaseTable, databaseIdle);
    state.stateDatabaseRunner = stateDatabaseRunner(state.stateDatabaseTable, databaseIdle);
    state.whileLogDatabaseClosed = whileDatabaseClosed(state.logDatabaseTable);
    return state;
}

}  // namespace wendgate
