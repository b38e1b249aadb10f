#include "scripting/WatchedStep.h"

#include <pthread.h>

#include <algorithm>

namespace wendgate {
namespace {

// How often the waiting thread looks at the step's CPU time.
constexpr auto lookEvery = std::chrono::milliseconds(100);

std::int64_t clockNs(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

StepWatch::StepWatch(double cpuLimitSeconds, std::chrono::nanoseconds grace)
    // Beyond a century the limit is as good as none, and the sum still fits.
    : allowedNs_(static_cast<std::int64_t>(std::min(cpuLimitSeconds, 3.2e9) * 1e9) + grace.count()) {}

void StepWatch::begins() {
    clockid_t clock{};
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return;  // not watched then
    std::int64_t start = clockNs(clock);
    std::lock_guard lock(mutex_);
    clock_ = clock;
    startNs_ = start;
    begun_ = true;
}

std::int64_t StepWatch::spentNs() const { return clockNs(clock_) - startNs_; }

bool StepWatch::await() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (endedSignal_.wait_for(lock, lookEvery, [&] { return ended_; })) return true;
        // The step has not ended, so its thread is there to be read.
        if (begun_ && spentNs() > allowedNs_) {
            givenUp_ = true;
            return false;
        }
    }
}

}  // namespace wendgate
