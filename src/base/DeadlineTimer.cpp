#include "base/DeadlineTimer.h"

#include <vector>

#include "base/Threads.h"

namespace KoL {
namespace {

// How long the thread waits at most before it looks whether anything still
// waits: the longest a thread is kept after the last action was called off.
constexpr auto lookAgainWithin = std::chrono::seconds(1);

}  // namespace

DeadlineTimer::Ticket DeadlineTimer::schedule(Clock::time_point deadline, std::function<void()> action) {
    std::unique_lock lock(mutex_);
    Ticket ticket{deadline, ++lastId_};
    auto [entry, added] = waiting_.emplace(std::pair{deadline, ticket.id}, std::move(action));
    if (!running_) {
        try {
            startThread([self = shared_from_this()] { self->run(); });
        } catch (...) {
            waiting_.erase(entry);
            throw;
        }
        running_ = true;
    } else if (wakeAt_ && deadline < *wakeAt_) {
        changed_.notify_one();
    }
    return ticket;
}

void DeadlineTimer::cancel(const Ticket& ticket) {
    if (ticket.id == 0) return;
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    auto found = waiting_.find({ticket.at, ticket.id});
    if (found == waiting_.end()) return;
    // Let go outside the lock: what the action holds may take locks of its own.
    dropped = std::move(found->second);
    // The thread is not woken: at its next look it waits for the next one,
    // or ends when none is left.
    waiting_.erase(found);
}

void DeadlineTimer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (waiting_.empty()) {
            running_ = false;
            return;
        }
        auto now = Clock::now();
        auto first = waiting_.begin()->first.first;
        if (now < first) {
            wakeAt_ = std::min(first, now + lookAgainWithin);
            changed_.wait_until(lock, *wakeAt_);
            wakeAt_.reset();
            continue;
        }
        std::vector<std::function<void()>> due;
        while (!waiting_.empty() && waiting_.begin()->first.first <= now) {
            due.push_back(std::move(waiting_.begin()->second));
            waiting_.erase(waiting_.begin());
        }
        lock.unlock();
        for (auto& action : due) {
            try {
                action();
            } catch (...) {
                // An action reports its own failures; the others still run.
            }
        }
        due.clear();
        lock.lock();
    }
}

}  // namespace KoL
