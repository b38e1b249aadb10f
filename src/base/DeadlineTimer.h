#pragma once
// Actions that run at their deadlines unless they are called off first, all
// on one thread, which runs only while an action waits (a thread from the
// reusing starter, so one started again soon costs little): it ends within
// a second of the last one being called off. Scheduling and calling off
// wake the thread only for a deadline earlier than the one it waits for, so
// that actions called off long before their deadlines (the usual case: a
// page's time limit) cost no wake-up each.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace KoL {

class DeadlineTimer : public std::enable_shared_from_this<DeadlineTimer> {
public:
    using Clock = std::chrono::steady_clock;
    // Names one scheduled action; the default one names none.
    struct Ticket {
        Clock::time_point at{};
        std::uint64_t id = 0;
    };

    // The action runs on the timer's thread at the deadline (at once when
    // that has passed) unless cancel came first; it must be short. Fails
    // with std::system_error when no thread can be started for it, and
    // then nothing is scheduled.
    Ticket schedule(Clock::time_point deadline, std::function<void()> action);
    // Calls the action off (it is let go here) unless it has begun; a
    // ticket that names none changes nothing.
    void cancel(const Ticket& ticket);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> waiting_;
    std::uint64_t lastId_ = 0;
    bool running_ = false;
    // While the thread waits: until when (it also wakes once a second to
    // see whether anything still waits).
    std::optional<Clock::time_point> wakeAt_;
};

}  // namespace KoL
