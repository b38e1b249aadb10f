#include "base/OrderedHandOver.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace KoL {

// Settled places wait here until every earlier one is settled; an empty
// hand-over stands for a place given up.
struct OrderedHandOver::Queue {
    explicit Queue(std::uint64_t limit) : openPlaceLimit(limit) {}

    const std::uint64_t openPlaceLimit;
    std::mutex mutex;
    std::condition_variable roomFreed;
    std::uint64_t nextTaken = 0;
    std::uint64_t nextToRun = 0;
    std::map<std::uint64_t, std::function<void()>> settled;
    bool running = false;  // a thread is running the hand-overs now due

    void settle(std::uint64_t index, std::function<void()> handOver) {
        std::unique_lock lock(mutex);
        settled.emplace(index, std::move(handOver));
        // That thread also runs this one when its turn comes.
        if (running) return;
        running = true;
        for (auto due = settled.find(nextToRun); due != settled.end(); due = settled.find(nextToRun)) {
            std::function<void()> work = std::move(due->second);
            settled.erase(due);
            ++nextToRun;
            if (openPlaceLimit != 0) roomFreed.notify_all();
            if (!work) continue;
            lock.unlock();
            try {
                work();
            } catch (...) {
            }
            lock.lock();
        }
        running = false;
    }
};

OrderedHandOver::OrderedHandOver(std::uint64_t openPlaceLimit)
    : queue_(std::make_shared<Queue>(openPlaceLimit)) {}

std::shared_ptr<OrderedHandOver::Place> OrderedHandOver::take() {
    std::unique_lock lock(queue_->mutex);
    if (queue_->openPlaceLimit != 0)
        queue_->roomFreed.wait(lock, [&] { return queue_->nextTaken - queue_->nextToRun < queue_->openPlaceLimit; });
    return std::shared_ptr<Place>(new Place(queue_, queue_->nextTaken++));
}

OrderedHandOver::Place::~Place() { giveUp(); }

void OrderedHandOver::Place::fill(std::function<void()> handOver) {
    if (settled_.exchange(true)) return;
    // A filled place is never empty: an empty hand-over would read as given up.
    if (!handOver) handOver = [] {};
    queue_->settle(index_, std::move(handOver));
}

void OrderedHandOver::Place::giveUp() {
    if (settled_.exchange(true)) return;
    queue_->settle(index_, nullptr);
}

}  // namespace KoL
