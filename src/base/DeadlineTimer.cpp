#include "base/DeadlineTimer.h"

#include <vector>

#include "base/Threads.h"

namespace KoL {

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
    } else if (entry == waiting_.begin()) {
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
    // The thread waits for the first one: it waits for the next instead,
    // or ends when none is left.
    if (found == waiting_.begin()) changed_.notify_one();
    waiting_.erase(found);
}

void DeadlineTimer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (waiting_.empty()) {
            running_ = false;
            return;
        }
        auto first = waiting_.begin()->first.first;
        if (Clock::now() < first) {
            changed_.wait_until(lock, first);
            continue;
        }
        std::vector<std::function<void()>> due;
        auto now = Clock::now();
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
