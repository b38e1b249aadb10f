// A step on a watched thread: its result or failure comes back; one that
// spends its limit and the grace of CPU time is given up, and what it
// returns later is dropped on its own thread; time it spends blocked does
// not count.

#include "scripting/WatchedStep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace wendgate {
namespace {

using std::chrono::milliseconds;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Burns the thread's CPU for the given time, or until `stop` is set.
void spin(milliseconds length, const std::atomic<bool>* stop = nullptr) {
    auto end = std::chrono::steady_clock::now() + length;
    volatile unsigned sink = 0;
    while (std::chrono::steady_clock::now() < end && !(stop && *stop)) sink = sink + 1;
}

TEST(WatchedStep, AStepsResultOrFailureComesBackFromItsOwnThread) {
    auto caller = std::this_thread::get_id();
    auto result = runWatched(1.0, KoL::startThread, [] { return std::this_thread::get_id(); });
    ASSERT_TRUE(result.has_value());
    EXPECT_NE(*result, caller);

    EXPECT_THROW(runWatched(1.0, KoL::startThread, []() -> int { throw std::runtime_error("failed"); }),
                 std::runtime_error);

    // Without a limit there is nothing to watch: the step runs here.
    EXPECT_EQ(runWatched(0.0, KoL::startThread, [] { return std::this_thread::get_id(); }), caller);
}

TEST(WatchedStep, OnlyCpuTimePastTheLimitAndTheGraceGivesAStepUp) {
    struct Case {
        const char* what;
        bool spins;  // else it sleeps
        milliseconds length;
        double limitSeconds;
        milliseconds grace;
    };
    const Case cases[] = {
        {"blocked far longer than the limit and the grace", false, milliseconds(700), 0.1, milliseconds(100)},
        {"past the limit but within the grace", true, milliseconds(300), 0.1, milliseconds(1000)},
    };
    for (const auto& c : cases) {
        auto result = runWatched(
            c.limitSeconds, KoL::startThread,
            [&] {
                if (c.spins) spin(c.length);
                else std::this_thread::sleep_for(c.length);
                return 1;
            },
            c.grace);
        EXPECT_EQ(result, 1) << c.what;
    }
}

TEST(WatchedStep, AStepThatCannotBeStoppedIsGivenUpAndWhatItReturnsLaterGoesOnItsOwnThread) {
    // Says on which thread it went.
    struct Result {
        std::shared_ptr<std::atomic<std::thread::id>> goneOn;
        ~Result() {
            if (goneOn) *goneOn = std::this_thread::get_id();
        }
        Result(std::shared_ptr<std::atomic<std::thread::id>> g) : goneOn(std::move(g)) {}
        Result(Result&& other) noexcept : goneOn(std::move(other.goneOn)) {}
    };
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto goneOn = std::make_shared<std::atomic<std::thread::id>>();
    auto stepThread = std::make_shared<std::atomic<std::thread::id>>();

    auto start = std::chrono::steady_clock::now();
    auto result = runWatched(
        0.1, KoL::startThread,
        [=] {
            *stepThread = std::this_thread::get_id();
            spin(std::chrono::seconds(60), release.get());
            return Result(goneOn);
        },
        milliseconds(200));
    double took = secondsSince(start);
    EXPECT_FALSE(result.has_value());
    EXPECT_GE(took, 0.29) << "given up before it spent its limit and the grace";
    EXPECT_LT(took, 2.0);

    *release = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (*goneOn == std::thread::id() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(*goneOn, *stepThread) << "the late result of a step given up is nobody else's";
}

}  // namespace
}  // namespace wendgate
