/*
 * Runs one piece of work once and hands its single outcome, a value or a failure, to each asker.
 * The thread is the asker's own, a started one, or one given up inside a watched step. ranIn is a
 * plain variable, read only after outcome() has returned or raised, when the work has already
 * written it.
 */
#include "base/ClaimedWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/WatchedSteps.h"

namespace KoL {
namespace {

TEST(ClaimedWork, TheFirstThreadToAskRunsItOnceAndEveryOtherGetsTheSameOutcome) {
    std::atomic<int> runs{0};
    std::thread::id ranIn;
    auto work = std::make_shared<ClaimedWork<int>>([&] {
        ranIn = std::this_thread::get_id();
        // A second run would give 20, so the repeated 10 shows that the first outcome is handed
        // out again.
        return ++runs * 10;
    });
    EXPECT_EQ(work->outcome(), 10);
    EXPECT_EQ(ranIn, std::this_thread::get_id()) << "the asking thread ran it, without a hand-over";
    work->startUnlessClaimed();
    EXPECT_EQ(ClaimedWork<int>::waiterFor(work)(), 10);
    EXPECT_EQ(runs.load(), 1);
}

TEST(ClaimedWork, WorkNobodyAskedForRunsInAThreadOfItsOwnAndAFailureIsRaisedEveryTime) {
    std::thread::id ranIn;
    auto work = std::make_shared<ClaimedWork<int>>([&]() -> int {
        ranIn = std::this_thread::get_id();
        throw std::runtime_error("broken");
    });
    work->startUnlessClaimed();
    for (int i = 0; i < 2; ++i) EXPECT_THROW(work->outcome(), std::runtime_error);
    EXPECT_NE(ranIn, std::this_thread::get_id());
}

TEST(ClaimedWork, WorkWhoseThreadIsGivenUpHasTheOutcomeItsStepCameToForEveryWaiter) {
    struct Case {
        const char* what;
        bool cameToAValue;
    };
    for (const Case c : {Case{"a value of the work's type", true}, Case{"nothing of its type", false}}) {
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto work = std::make_shared<ClaimedWork<int>>([release, c]() -> int {
            WatchedStep step(
                0.05,
                [c](TakeOver& takeOver) {
                    // 7 differs from the 1 the work itself would return, so it can only come from
                    // here; left unset, the waiters get an InternalError.
                    if (c.cameToAValue) takeOver.outcome = 7;
                },
                std::chrono::milliseconds(50));
            while (!*release) {
            }
            return 1;
        });
        work->startUnlessClaimed();
        auto waited = std::make_shared<OneShot<int>>();
        // Asked in another thread, so a waiter that is never answered fails the test after 30
        // seconds instead of hanging it.
        forkThread([work, waited] { waited->setFrom([&] { return work->outcome(); }); });
        bool answered = waited->waitFor(std::chrono::seconds(30));
        *release = true;
        ASSERT_TRUE(answered) << c.what;
        if (c.cameToAValue) EXPECT_EQ(waited->wait(), 7);
        else EXPECT_THROW(waited->wait(), InternalError) << c.what;
    }
}

}  // namespace
}  // namespace KoL
