/*
 * Checks that claimed work runs once, either in the thread that first asks for its outcome or in a
 * separate thread when it is started unasked, and that later askers get the same value or failure.
 */
#include "base/ClaimedWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace KoL {
namespace {

TEST(ClaimedWork, TheFirstThreadToAskRunsItOnceAndEveryOtherGetsTheSameOutcome) {
    std::atomic<int> runs{0};
    std::thread::id ranIn;
    auto work = std::make_shared<ClaimedWork<int>>([&] {
        ranIn = std::this_thread::get_id();
        return ++runs * 10;
    });
    EXPECT_EQ(work->outcome(), 10);
    EXPECT_EQ(ranIn, std::this_thread::get_id()) << "the asking thread ran it, without a hand-over";
    // The work has already run, so this start must do nothing; a second run would raise runs to 2.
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

}  // namespace
}  // namespace KoL
