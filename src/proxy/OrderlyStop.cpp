#include "proxy/OrderlyStop.h"

#include <map>
#include <memory>
#include <string>

#include "base/Threads.h"
#include "base/Waiter.h"

namespace wendgate {

bool drainQueues(const QueuesToDrain& queues, std::chrono::milliseconds limit) {
    std::vector<DatabaseChannel> actors;
    for (const auto& table : queues.databaseTables)
        table->with([&](std::map<std::string, DatabaseChannel>& open) {
            for (const auto& [fileName, channel] : open) actors.push_back(channel);
        });
    // The markers are queued here too: a full queue keeps its writer waiting
    // until it has room, and a queue that never drains keeps this thread
    // waiting, not the stop, which ends at the limit without it.
    auto drained = std::make_shared<KoL::OneShot<KoL::Unit>>();
    KoL::forkThread([logWriter = queues.logWriterChannel, actors = std::move(actors), drained] {
        std::vector<KoL::Waiter<KoL::Unit>> markers;
        if (logWriter) {
            auto written = std::make_shared<KoL::OneShot<KoL::Unit>>();
            logWriter->write([written] { written->set(KoL::Unit{}); });
            markers.push_back(KoL::waiterFor(written));
        }
        for (const auto& channel : actors) {
            KoL::DatabaseAction marker = [](sqlite3*) {};
            // An actor closed since then has nothing left to write.
            if (auto completion = queueDatabaseWorkUnlessClosed(channel, marker)) markers.push_back(*completion);
        }
        for (const auto& marker : markers) {
            try {
                marker();
            } catch (...) {
                // A marker does nothing that can fail; its queue is done.
            }
        }
        drained->set(KoL::Unit{});
    });
    return drained->waitFor(limit);
}

}  // namespace wendgate
