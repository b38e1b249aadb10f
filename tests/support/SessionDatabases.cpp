/*
 * Both state runners are bound to the same state table and the log runner to a table of its own,
 * so work from one object never lands in another object's tables. Draining covers both tables.
 */
#include "support/SessionDatabases.h"

#include <vector>

#include "proxy/SessionDatabases.h"

namespace testsupport {

KoL::DatabaseRunner SessionDatabases::stateRunner() const {
    return wendgate::sessionStateDatabase(wendgate::stateDatabaseRunner(stateTable_));
}

KoL::CharacterDatabaseRunner SessionDatabases::characterStateRunner() const {
    return wendgate::characterStateDatabase(wendgate::stateDatabaseRunner(stateTable_));
}

KoL::LogDatabaseRunner SessionDatabases::logRunner() const {
    return wendgate::sessionLogDatabase(wendgate::logDatabaseRunner(logTable_));
}

void SessionDatabases::drainAll() const {
    // Channels are copied out first, so the waiting below happens after with() has returned.
    std::vector<wendgate::DatabaseChannel> channels;
    for (const auto& table : {stateTable_, logTable_})
        table->with([&](auto& actors) {
            for (const auto& [name, channel] : actors) channels.push_back(channel);
        });
    // The empty action queues behind earlier work; calling the returned waiter blocks until it has
    // run.
    for (const auto& channel : channels) wendgate::queueDatabaseWork(channel, [](sqlite3*) {})();
}

}  // namespace testsupport
