// The background data-freshness check: one run at a time, the stamps looked
// at again at most once a minute, a failure reported on standard error, and
// a later request starting the next run.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/Exceptions.h"
#include "proxy/ProxyFixture.h"
#include "proxy/RequestHandler.h"

namespace wendgate {
namespace {

using proxytest::eventually;
using namespace std::chrono_literals;

// Shared with the runs, which may outlive a failed assertion of the test.
struct Runs {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = true;
    std::atomic<int> started{0};
    std::atomic<int> ended{0};

    // A run that counts itself and waits until released.
    static std::function<void()> counted(const std::shared_ptr<Runs>& runs) {
        return [runs] {
            ++runs->started;
            std::unique_lock lock(runs->mutex);
            runs->changed.wait(lock, [&] { return runs->release; });
            ++runs->ended;
        };
    }
    void hold() {
        std::lock_guard lock(mutex);
        release = false;
    }
    void letGo() {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
    }
};

// The check's clock, set by the test in seconds after its start.
struct TestClock {
    std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(0);

    DataFreshnessCheck::Clock clock() const {
        return [seconds = seconds] {
            return std::chrono::steady_clock::time_point(std::chrono::hours(1) + std::chrono::seconds(seconds->load()));
        };
    }
    void at(std::chrono::seconds afterStart) { *seconds = afterStart.count(); }
};

TEST(DataFreshnessCheck, StartsOneRunAtATimeAndAgainOnceItEnded) {
    auto runs = std::make_shared<Runs>();
    TestClock time;
    DataFreshnessCheck check(Runs::counted(runs), time.clock());
    runs->hold();
    check.start();
    ASSERT_TRUE(eventually([&] { return runs->started.load() == 1; }));
    time.at(2min);
    check.start();  // due, but the first still runs
    check.start();
    runs->letGo();
    ASSERT_TRUE(eventually([&] { return runs->ended.load() == 1; }));
    EXPECT_EQ(runs->started.load(), 1);
    // The flag is cleared just after the run returns: a request soon after
    // starts the due run.
    ASSERT_TRUE(eventually([&] {
        check.start();
        return runs->started.load() == 2;
    }));
    ASSERT_TRUE(eventually([&] { return runs->ended.load() == 2; }));
}

// Each run reads the stamp files: between two looks a minute apart, requests
// start no run, however many come. The runs go on the requests' thread here,
// so each request sees the one before it finished.
TEST(DataFreshnessCheck, LooksAtTheStampsAgainAtMostOnceAMinute) {
    int runs = 0;
    TestClock time;
    DataFreshnessCheck check([&] { ++runs; }, time.clock(), [](std::function<void()> body) { body(); });
    check.start();
    for (auto later : {0s, 1s, 30s, 59s}) {
        time.at(later);
        for (int request = 0; request < 20; ++request) check.start();
    }
    EXPECT_EQ(runs, 1);

    time.at(DataFreshnessCheck::lookAgainAfter);
    for (int request = 0; request < 20; ++request) check.start();
    EXPECT_EQ(runs, 2);
}

TEST(DataFreshnessCheck, AFailedRunIsReportedOnStandardErrorAndDoesNotStopLaterRuns) {
    auto runs = std::make_shared<Runs>();
    TestClock time;
    DataFreshnessCheck check(
        [runs] {
            ++runs->started;
            throw KoL::UserError("cache/data cannot be written");
        },
        time.clock());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    check.start();
    time.at(DataFreshnessCheck::lookAgainAfter);
    // The first run reports before its flag is cleared, so before a second starts.
    ASSERT_TRUE(eventually([&] {
        check.start();
        return runs->started.load() >= 2;
    }));
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("Error while updating data files: user error (cache/data cannot be written)\n"),
              std::string::npos);
}

}  // namespace
}  // namespace wendgate
