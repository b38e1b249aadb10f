#include "proxy/DatabaseActor.h"

#include <exception>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/Threads.h"

namespace wendgate {

void databaseActor(sqlite3* db, const DatabaseChannel& channel) {
    for (;;) {
        DatabaseWork work = channel->read();
        try {
            work.action(db);
            work.completion->set(KoL::Unit{});
        } catch (...) {
            auto failure = std::current_exception();
            // Printed before the completion is filled, so a waiting caller
            // finds the line already written.
            KoL::printLine(KoL::failureText(failure));
            work.completion->fail(failure);
        }
    }
}

DatabaseChannel startDatabaseActor(sqlite3* db) {
    auto channel = std::make_shared<KoL::Channel<DatabaseWork>>();
    KoL::forkThread([db, channel] { databaseActor(db, channel); });
    return channel;
}

KoL::DatabaseCompletion queueDatabaseWork(const DatabaseChannel& channel, KoL::DatabaseAction action) {
    auto completion = std::make_shared<KoL::OneShot<KoL::Unit>>();
    channel->write(DatabaseWork{std::move(action), completion});
    return KoL::waiterFor(std::move(completion));
}

}  // namespace wendgate
