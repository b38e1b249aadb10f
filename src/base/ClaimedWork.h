#pragma once
// Work that runs once, in the thread that needs its outcome first: a thread
// that asks for it while nobody has started it runs it itself, so a step that
// only waits for the step before it costs no hand-over to another thread.
// Work whose input has come while nobody asked is started in a thread of its
// own, so it is done whether or not anybody ever asks. A thread given up
// while it runs the work (WatchedSteps.h) leaves its outcome to the take-over:
// what the work's pieces came to when that is a T, else a failure.

#include <any>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "base/Exceptions.h"
#include "base/Threads.h"
#include "base/Waiter.h"
#include "base/WatchedSteps.h"

namespace KoL {

template <class T>
class ClaimedWork : public std::enable_shared_from_this<ClaimedWork<T>> {
public:
    explicit ClaimedWork(std::function<T()> work) : work_(std::move(work)) {}
    ClaimedWork(const ClaimedWork&) = delete;
    ClaimedWork& operator=(const ClaimedWork&) = delete;

    // The work's outcome (a failure is raised, on every call): runs the work
    // here when nobody has started it, else waits for whoever did.
    T outcome() {
        {
            // Claimed and run whole: a thread given up between the two would
            // keep the work from everybody.
            bool claimed = false;
            Owed running([&](TakeOver& takeOver) {
                if (claimed) settleGivenUp(takeOver);
            });
            if (claim()) {
                claimed = true;
                run();
            }
        }
        return outcome_.wait();
    }

    // Starts the work in a thread of its own unless somebody has started it.
    // Without a thread to run it in, the work fails with that failure rather
    // than keeping its waiters for ever.
    void startUnlessClaimed() {
        if (!claim()) return;
        try {
            forkThread([self = this->shared_from_this()] {
                Owed running([&](TakeOver& takeOver) { self->settleGivenUp(takeOver); });
                self->run();
            });
        } catch (...) {
            outcome_.fail(std::current_exception());
        }
    }

    // A waiter for the outcome.
    static Waiter<T> waiterFor(std::shared_ptr<ClaimedWork> work) {
        return [work = std::move(work)] { return work->outcome(); };
    }

private:
    bool claim() { return !claimed_.exchange(true); }
    void run() {
        std::function<T()> work = std::move(work_);
        work_ = nullptr;
        outcome_.setFrom(work);
    }
    void settleGivenUp(TakeOver& takeOver) {
        if (const T* came = std::any_cast<T>(&takeOver.outcome)) outcome_.set(*came);
        else outcome_.fail(std::make_exception_ptr(InternalError("the work's thread was given up")));
    }

    std::atomic<bool> claimed_{false};
    std::function<T()> work_;
    OneShot<T> outcome_;
};

}  // namespace KoL
