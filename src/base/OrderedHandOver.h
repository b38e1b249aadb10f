#pragma once
// Work handed on in the order it was begun, whatever order it becomes ready
// in. A place is taken when a piece of work begins; later the place is filled
// with the hand-over, or given up when there is nothing to hand on. A filled
// hand-over runs once every earlier place is filled or given up: in the
// thread that settles the last of them, one hand-over at a time, in the
// order the places were taken. With a limit, at most that many places are
// open (taken and not yet run) at once: taking one more waits, so work that
// begins faster than it is handed on cannot pile up.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace KoL {

class OrderedHandOver {
    struct Queue;

public:
    class Place {
    public:
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        // Gives the place up when it was neither filled nor given up.
        ~Place();

        // The first of fill and giveUp settles the place; later calls do
        // nothing. The hand-over must be short (it may run in the thread of
        // another place) and should catch its own failures: one that escapes
        // is dropped, and the later places still run.
        void fill(std::function<void()> handOver);
        void giveUp();

    private:
        friend class OrderedHandOver;
        Place(std::shared_ptr<Queue> queue, std::uint64_t index) : queue_(std::move(queue)), index_(index) {}
        std::shared_ptr<Queue> queue_;
        std::uint64_t index_;
        std::atomic<bool> settled_{false};
    };

    // A limit of 0 leaves the number of open places unbounded.
    explicit OrderedHandOver(std::uint64_t openPlaceLimit = 0);

    // The next place in order, once the limit leaves room for it. Shared, so
    // that the threads a piece of work passes through can each hold it.
    std::shared_ptr<Place> take();

private:
    std::shared_ptr<Queue> queue_;
};

}  // namespace KoL
