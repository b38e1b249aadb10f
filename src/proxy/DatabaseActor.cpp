#include "proxy/DatabaseActor.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/FreedMemory.h"
#include "base/Threads.h"

namespace wendgate {
namespace {

// After a run of work, the quiet time after which freed memory goes back.
constexpr auto quietBeforeGivingBack = std::chrono::seconds(1);
constexpr int actionsBetweenGivingBack = 256;

void runWork(sqlite3* db, DatabaseWork& work) {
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

// Runs work until the channel has been quiet for `idleLimit` and `leave`
// agrees (for ever without `leave`).
void runUntilIdle(sqlite3* db, const DatabaseChannel& channel, std::chrono::milliseconds idleLimit,
                  const std::function<bool()>& leave) {
    bool givenBack = true;
    int sinceGivingBack = 0;
    for (;;) {
        auto wait = givenBack ? idleLimit : std::min<std::chrono::milliseconds>(quietBeforeGivingBack, idleLimit);
        if (std::optional<DatabaseWork> work = channel->readFor(wait)) {
            runWork(db, *work);
            givenBack = false;
            // A long backlog gives back as it goes, not only at its end.
            if (++sinceGivingBack == actionsBetweenGivingBack) {
                KoL::releaseFreedMemory();
                sinceGivingBack = 0;
            }
            continue;
        }
        sinceGivingBack = 0;
        if (!givenBack) {
            // The rows of a backlog were freed by this thread but allocated by
            // others: without this the process keeps their memory.
            KoL::releaseFreedMemory();
            givenBack = true;
            if (wait < idleLimit) continue;
        }
        if (leave && leave()) return;
    }
}

}  // namespace

DatabaseChannel newDatabaseChannel() { return std::make_shared<KoL::Channel<DatabaseWork>>(databaseQueueCapacity); }

void databaseActor(sqlite3* db, const DatabaseChannel& channel) {
    runUntilIdle(db, channel, std::chrono::hours(1), nullptr);
    std::terminate();  // not reached: without `leave` the loop never ends
}

void databaseActor(sqlite3* db, const DatabaseChannel& channel, const DatabaseIdleEnd& idleEnd) {
    runUntilIdle(db, channel, idleEnd.idleLimit, idleEnd.leave);
    sqlite3_close(db);
}

DatabaseChannel startDatabaseActor(sqlite3* db) {
    DatabaseChannel channel = newDatabaseChannel();
    KoL::forkThread([db, channel] { databaseActor(db, channel); });
    return channel;
}

void startDatabaseActor(sqlite3* db, DatabaseChannel channel, DatabaseIdleEnd idleEnd) {
    KoL::forkThread([db, channel = std::move(channel), idleEnd = std::move(idleEnd)] {
        databaseActor(db, channel, idleEnd);
    });
}

std::optional<KoL::DatabaseCompletion> queueDatabaseWorkUnlessClosed(const DatabaseChannel& channel,
                                                                     KoL::DatabaseAction& action) {
    auto completion = std::make_shared<KoL::OneShot<KoL::Unit>>();
    DatabaseWork work{std::move(action), completion};
    if (!channel->writeUnlessClosed(work)) {
        action = std::move(work.action);
        return std::nullopt;
    }
    return KoL::waiterFor(std::move(completion));
}

KoL::DatabaseCompletion queueDatabaseWork(const DatabaseChannel& channel, KoL::DatabaseAction action) {
    if (auto completion = queueDatabaseWorkUnlessClosed(channel, action)) return *completion;
    throw KoL::InternalError("database work queued on a database that was closed");
}

}  // namespace wendgate
