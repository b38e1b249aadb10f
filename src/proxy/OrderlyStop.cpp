#include "proxy/OrderlyStop.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "base/Console.h"
#include "base/Threads.h"
#include "base/Waiter.h"

namespace wendgate {
namespace {

// An actor's queue as the stop sees it: whether its marker was queued and
// whether it ran (so every action queued before it has run).
struct ActorQueue {
    std::string fileName;
    DatabaseChannel channel;
    std::atomic<bool> markerQueued{false};
    std::shared_ptr<std::atomic<bool>> markerRan = std::make_shared<std::atomic<bool>>(false);
};

// The writes still queued on the actors whose marker did not run: lost with
// the process, most likely to a database another program holds.
void reportUnwritten(const std::vector<std::shared_ptr<ActorQueue>>& actors) {
    for (const auto& actor : actors) {
        if (actor->markerRan->load()) continue;
        std::size_t queued = actor->channel->size();
        if (actor->markerQueued.load() && queued > 0) --queued;
        if (queued == 0) continue;
        const bool one = queued == 1;
        KoL::printLine(std::to_string(queued) + (one ? " queued database write for " : " queued database writes for ") +
                       actor->fileName + (one ? " is" : " are") +
                       " not written and lost (is it locked by another program?).");
    }
}

}  // namespace

bool drainQueues(const QueuesToDrain& queues, std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<ActorQueue>> actors;
    for (const auto& table : queues.databaseTables)
        table->with([&](std::map<std::string, DatabaseChannel>& open) {
            for (const auto& [fileName, channel] : open) {
                auto actor = std::make_shared<ActorQueue>();
                actor->fileName = fileName;
                actor->channel = channel;
                actors.push_back(std::move(actor));
            }
        });
    // The markers are queued here too: a full queue keeps its writer waiting
    // until it has room, and a queue that never drains keeps this thread
    // waiting, not the stop, which ends at the limit without it.
    auto drained = std::make_shared<KoL::OneShot<KoL::Unit>>();
    KoL::forkThread([logWriter = queues.logWriterChannel, actors, drained] {
        std::vector<KoL::Waiter<KoL::Unit>> markers;
        if (logWriter) {
            auto written = std::make_shared<KoL::OneShot<KoL::Unit>>();
            logWriter->write([written] { written->set(KoL::Unit{}); });
            markers.push_back(KoL::waiterFor(written));
        }
        for (const auto& actor : actors) {
            KoL::DatabaseAction marker = [ran = actor->markerRan](sqlite3*) { ran->store(true); };
            // An actor closed since then has nothing left to write.
            if (auto completion = queueDatabaseWorkUnlessClosed(actor->channel, marker)) {
                actor->markerQueued = true;
                markers.push_back(*completion);
            } else {
                actor->markerRan->store(true);
            }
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
    if (drained->waitFor(limit)) return true;
    reportUnwritten(actors);
    return false;
}

}  // namespace wendgate
