#pragma once
// A script's step (setting its state up, a call, closing the state) on a
// thread of its own, which the calling thread waits for. The count hook stops
// a run past its CPU limit only while Lua code runs with hooks on: inside a C
// function (a pattern that backtracks) or a finaliser (which Lua runs with
// hooks off, also while a state closes) nothing stops it, and no thread can
// be made to leave such code. So the waiting thread watches the step's CPU
// time and gives the step up once it has spent the limit and a grace: the
// caller goes on, and the step's thread is left with the step and what it
// holds (its Lua state), which nobody else uses again: should the step ever
// end, its thread drops what it returned (closing the state there). Time the
// step spends blocked (waiting for a page) is not counted.

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/Threads.h"

namespace wendgate {

// CPU time a step may spend past its limit before it is given up: the count
// hook stops a run that can be stopped well within it.
inline constexpr std::chrono::milliseconds givingUpGrace{2000};

// The two sides of one watched step.
class StepWatch {
public:
    StepWatch(double cpuLimitSeconds, std::chrono::nanoseconds grace);

    // The step's thread, as the step begins: its CPU time counts from here.
    void begins();
    // The step's thread, once the step is over: runs keep() (which stores
    // the outcome for the waiting thread) unless the step was given up, and
    // says whether it ran.
    template <class Keep>
    bool ends(Keep&& keep) {
        {
            std::lock_guard lock(mutex_);
            if (givenUp_) return false;
            keep();
            ended_ = true;
        }
        endedSignal_.notify_all();
        return true;
    }
    // The waiting thread: true once the step ended, false once it spent its
    // limit and the grace, which gives it up.
    bool await();

private:
    std::int64_t spentNs() const;  // holding mutex_, once begun

    const std::int64_t allowedNs_;
    std::mutex mutex_;
    std::condition_variable endedSignal_;
    bool begun_ = false;
    bool ended_ = false;
    bool givenUp_ = false;
    clockid_t clock_{};  // the step's thread's CPU clock
    std::int64_t startNs_ = 0;
};

// Runs step() on a thread that `starter` starts and returns its result; an
// exception of the step reaches the caller. Nothing once the step was given
// up: its result, should it ever come, is dropped on the step's own thread.
// Without a limit (0), or when no thread can be started, the step runs here.
template <class Step>
auto runWatched(double cpuLimitSeconds, const KoL::ThreadStarter& starter, Step step,
                std::chrono::nanoseconds grace = givingUpGrace) -> std::optional<std::invoke_result_t<Step&>> {
    using Result = std::invoke_result_t<Step&>;
    if (cpuLimitSeconds <= 0) return step();
    struct Shared {
        Shared(Step s, double limit, std::chrono::nanoseconds g) : step(std::move(s)), watch(limit, g) {}
        Step step;
        StepWatch watch;
        std::optional<Result> result;
        std::exception_ptr failure;
    };
    auto shared = std::make_shared<Shared>(std::move(step), cpuLimitSeconds, grace);
    try {
        starter([shared] {
            shared->watch.begins();
            std::optional<Result> result;
            std::exception_ptr failure;
            try {
                result.emplace(shared->step());
            } catch (...) {
                failure = std::current_exception();
            }
            shared->watch.ends([&] {
                if (result) shared->result.emplace(std::move(*result));
                shared->failure = std::move(failure);
            });
        });
    } catch (const std::system_error&) {
        // No thread to spare: unwatched, as without a limit.
        return shared->step();
    }
    if (!shared->watch.await()) return std::nullopt;
    // Taken out whole: the step's thread may let go of the rest last.
    if (std::exception_ptr failure = std::exchange(shared->failure, nullptr)) std::rethrow_exception(failure);
    std::optional<Result> result = std::exchange(shared->result, std::nullopt);
    return result;
}

}  // namespace wendgate
