#include "proxy/OrderlyStop.h"

#include <map>
#include <memory>
#include <string>

#include "base/Threads.h"
#include "base/Waiter.h"

namespace wendgate {

bool drainQueues(const QueuesToDrain& queues, std::chrono::milliseconds limit) {
    std::vector<KoL::Waiter<KoL::Unit>> markers;
    if (queues.logWriterChannel) {
        auto written = std::make_shared<KoL::OneShot<KoL::Unit>>();
        queues.logWriterChannel->write([written] { written->set(KoL::Unit{}); });
        markers.push_back(KoL::waiterFor(written));
    }
    for (const auto& table : queues.databaseTables)
        table->with([&](std::map<std::string, DatabaseChannel>& actors) {
            for (const auto& [fileName, channel] : actors)
                markers.push_back(queueDatabaseWork(channel, [](sqlite3*) {}));
        });
    // A queue that never drains keeps this thread waiting; the process ends
    // without it.
    auto drained = std::make_shared<KoL::OneShot<KoL::Unit>>();
    KoL::forkThread([markers = std::move(markers), drained] {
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
