// The background data-freshness check: one run at a time, a failure reported
// on standard error, and a later request starting the next run.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/Exceptions.h"
#include "proxy/ProxyFixture.h"
#include "proxy/RequestHandler.h"

namespace wendgate {
namespace {

using proxytest::eventually;

// Shared with the runs, which may outlive a failed assertion of the test.
struct Runs {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
};

TEST(DataFreshnessCheck, StartsOneRunAtATimeAndAgainOnceItEnded) {
    auto runs = std::make_shared<Runs>();
    DataFreshnessCheck check([runs] {
        ++runs->started;
        std::unique_lock lock(runs->mutex);
        runs->changed.wait(lock, [&] { return runs->release; });
        ++runs->ended;
    });
    check.start();
    ASSERT_TRUE(eventually([&] { return runs->started.load() == 1; }));
    check.start();  // the first still runs
    check.start();
    {
        std::lock_guard lock(runs->mutex);
        runs->release = true;
    }
    runs->changed.notify_all();
    ASSERT_TRUE(eventually([&] { return runs->ended.load() == 1; }));
    EXPECT_EQ(runs->started.load(), 1);
    // The flag is cleared just after the run returns, so starting again
    // soon runs again (perhaps more than once before the poll sees it).
    ASSERT_TRUE(eventually([&] {
        check.start();
        return runs->started.load() >= 2;
    }));
    ASSERT_TRUE(eventually([&] { return runs->ended.load() == runs->started.load(); }));
}

TEST(DataFreshnessCheck, AFailedRunIsReportedOnStandardErrorAndDoesNotStopLaterRuns) {
    auto runs = std::make_shared<Runs>();
    DataFreshnessCheck check([runs] {
        ++runs->started;
        throw KoL::UserError("cache/data cannot be written");
    });
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    check.start();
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
