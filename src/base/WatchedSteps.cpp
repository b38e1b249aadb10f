#include "base/WatchedSteps.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/Threads.h"

namespace KoL {
namespace {

std::int64_t clockNs(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

[[noreturn]] void stayGivenUp() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

// One thread's pieces, innermost first.
struct WatchedThread {
    std::mutex mutex;
    WatchedPiece* innermost = nullptr;
    WatchedPiece* outermostStep = nullptr;
    std::uint64_t stepsBegun = 0;  // outermost steps
    bool givenUp = false;
    // Past its limit while its innermost piece was not a step: given up as
    // it next enters a step or comes back to one.
    bool overdue = false;
    bool clockKnown = false;
    clockid_t clock{};
    // The watchdog's: the outermost step it saw last, and the thread's CPU
    // clock when it first saw it.
    std::uint64_t seenStep = 0;
    std::int64_t seenAtNs = 0;

    WatchedThread();
    ~WatchedThread();
    static WatchedThread& mine() {
        thread_local WatchedThread thread;
        return thread;
    }

    // Holding the mutex: the thread is given up from its innermost piece on.
    WatchedPiece* giveUp() {
        givenUp = true;
        return innermost;
    }
};

struct StepWatchdog {
    std::mutex mutex;  // guards threads and started
    std::condition_variable stepBegun;
    std::vector<WatchedThread*> threads;
    std::atomic<int> runningSteps{0};  // outermost steps of threads not given up
    std::atomic<bool> sleeping{false};
    std::atomic<bool> started{false};

    // Never destroyed: parked and given-up threads outlive static objects.
    static StepWatchdog& instance() {
        static auto* watchdog = new StepWatchdog;
        return *watchdog;
    }

    void stepBegins() {
        if (!started.load(std::memory_order_acquire)) start();
        // Only the first step after a quiet spell may find it asleep.
        if (runningSteps.fetch_add(1) == 0 && sleeping.load()) {
            std::lock_guard lock(mutex);
            stepBegun.notify_one();
        }
    }
    void stepEnds() { runningSteps.fetch_sub(1); }

    void start() {
        std::lock_guard lock(mutex);
        if (started) return;
        try {
            std::thread([this] { watch(); }).detach();
            started.store(true, std::memory_order_release);
        } catch (const std::system_error&) {
            // No thread to spare now: the next step tries again.
        }
    }

    [[noreturn]] void watch() {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                if (runningSteps.load() == 0) {
                    sleeping = true;
                    stepBegun.wait(lock, [&] { return runningSteps.load() > 0; });
                    sleeping = false;
                }
            }
            std::this_thread::sleep_for(watchdogLookEvery);
            look();
        }
    }

    void look() {
        std::vector<WatchedPiece*> givenUp;
        {
            std::lock_guard lock(mutex);
            for (WatchedThread* thread : threads) {
                std::lock_guard threadLock(thread->mutex);
                if (thread->givenUp || !thread->outermostStep || !thread->clockKnown) continue;
                std::int64_t now = clockNs(thread->clock);
                if (thread->seenStep != thread->stepsBegun) {
                    // Counted from here: at most one look late.
                    thread->seenStep = thread->stepsBegun;
                    thread->seenAtNs = now;
                    continue;
                }
                if (now - thread->seenAtNs <= thread->outermostStep->allowedNs_) continue;
                if (thread->innermost->step_) {
                    givenUp.push_back(thread->giveUp());
                    stepEnds();
                } else {
                    thread->overdue = true;
                }
            }
        }
        for (WatchedPiece* innermost : givenUp) WatchedPiece::takeOverFrom(innermost);
    }
};

WatchedThread::WatchedThread() {
    clockKnown = pthread_getcpuclockid(pthread_self(), &clock) == 0;
    StepWatchdog& watchdog = StepWatchdog::instance();
    std::lock_guard lock(watchdog.mutex);
    watchdog.threads.push_back(this);
}

WatchedThread::~WatchedThread() {
    StepWatchdog& watchdog = StepWatchdog::instance();
    std::lock_guard lock(watchdog.mutex);
    std::erase(watchdog.threads, this);
}

WatchedPiece::WatchedPiece(bool step, double cpuSeconds, std::chrono::nanoseconds grace, Settle settle)
    : step_(step),
      watched_(!step || cpuSeconds > 0),
      // Beyond a century the limit is as good as none, and the sum still fits.
      allowedNs_(static_cast<std::int64_t>(std::clamp(cpuSeconds, 0.0, 3.2e9) * 1e9) + grace.count()),
      settle_(settle) {}

void WatchedPiece::settleFrom(WatchedPiece* innermost) {
    TakeOver takeOver;
    for (WatchedPiece* piece = innermost; piece; piece = piece->outer_) {
        try {
            piece->settle_(*piece, takeOver);
        } catch (...) {
            // Each piece reports its own failures; the outer ones are still owed.
        }
    }
}

void WatchedPiece::takeOverFrom(WatchedPiece* innermost) {
    auto settleAll = [innermost] { settleFrom(innermost); };
    try {
        startThread(settleAll);
    } catch (...) {
        settleAll();  // no thread to spare: settled here
    }
}

void WatchedPiece::takeOverAndStay(WatchedPiece* innermost) {
    // Its outermost step never ends now.
    StepWatchdog::instance().stepEnds();
    takeOverFrom(innermost);
    stayGivenUp();
}

void WatchedPiece::enter() {
    if (!watched_) return;
    WatchedThread& thread = WatchedThread::mine();
    WatchedPiece* givenUpFrom = nullptr;
    bool beginsStep = false;
    {
        std::unique_lock lock(thread.mutex);
        if (thread.givenUp) {
            lock.unlock();
            stayGivenUp();
        }
        if (step_ && thread.overdue) {
            givenUpFrom = thread.giveUp();
        } else {
            outer_ = thread.innermost;
            thread.innermost = this;
            if (step_ && !thread.outermostStep) {
                thread.outermostStep = this;
                ++thread.stepsBegun;
                beginsStep = true;
            }
        }
    }
    if (givenUpFrom) takeOverAndStay(givenUpFrom);
    if (beginsStep) StepWatchdog::instance().stepBegins();
}

void WatchedPiece::leave() {
    if (!watched_) return;
    WatchedThread& thread = WatchedThread::mine();
    WatchedPiece* givenUpFrom = nullptr;
    bool endsStep = false;
    {
        std::unique_lock lock(thread.mutex);
        if (thread.givenUp) {
            lock.unlock();
            stayGivenUp();
        }
        thread.innermost = outer_;
        if (thread.outermostStep == this) {
            thread.outermostStep = nullptr;
            thread.overdue = false;
            endsStep = true;
        } else if (thread.overdue && thread.innermost->step_) {
            givenUpFrom = thread.giveUp();
        }
    }
    if (endsStep) StepWatchdog::instance().stepEnds();
    if (givenUpFrom) takeOverAndStay(givenUpFrom);
}

}  // namespace KoL
