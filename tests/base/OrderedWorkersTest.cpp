/*
 * Drives a queue of two-part jobs: the submitted function runs as the job's start, and the
 * function it returns, if any, runs afterwards as the rest. Starts follow the order of submission,
 * while the rests may overlap up to the worker limit. The tests count threads through their own
 * ThreadStarter, make that starter fail, and lose a worker inside a watched step. Jobs signal
 * through shared OneShots, which the test thread waits for before it checks.
 */
#include "base/OrderedWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "base/Waiter.h"
#include "base/WatchedSteps.h"

namespace KoL {
namespace {

using namespace std::chrono_literals;

// Starts each worker in a new thread (none parked for other tests), counting
// the workers that run.
struct CountingStarter {
    std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0);
    ThreadStarter starter() const {
        return [live = live](std::function<void()> body) {
            // Counted before the thread exists, so the new worker is included as soon as the
            // starter returns. The shared pointer keeps the counter valid for a detached thread
            // that outlives this struct.
            ++*live;
            std::thread([live, body = std::move(body)] {
                body();
                --*live;
            }).detach();
        };
    }
};

// Polls for about 10 seconds (2000 waits of 5 ms) and then looks one last time. A worker lowers
// the count only after its body has returned, which can be later than the last job's signal.
bool eventually(const std::function<bool()>& condition) {
    for (int wait = 0; wait < 2000; ++wait) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

TEST(OrderedWorkers, JobsStartInOrderAFewAtATimeAndNoWorkerOutlivesTheQueue) {
    CountingStarter threads;
    OrderedWorkers workers(3, threads.starter());
    std::mutex mutex;
    std::vector<int> started;
    std::atomic<int> running = 0, mostRunning = 0, finished = 0;
    auto done = std::make_shared<OneShot<Unit>>();
    constexpr int jobs = 300;
    for (int i = 0; i < jobs; ++i) {
        workers.submit([&, i]() -> std::function<void()> {
            {
                std::lock_guard lock(mutex);
                started.push_back(i);
            }
            int now = ++running;
            // Raises the maximum without a lock: a failed exchange reloads `most`, and the loop
            // ends once the stored value is at least `now`.
            for (int most = mostRunning; now > most && !mostRunning.compare_exchange_weak(most, now);) {
            }
            return [&, done] {
                std::this_thread::sleep_for(200us);
                --running;
                if (++finished == jobs) done->set(Unit{});
            };
        });
        EXPECT_LE(*threads.live, 3);
    }
    done->wait();
    std::vector<int> inOrder(jobs);
    for (int i = 0; i < jobs; ++i) inOrder[i] = i;
    EXPECT_EQ(started, inOrder);
    EXPECT_LE(mostRunning, 3);
    EXPECT_TRUE(eventually([&] { return *threads.live == 0; })) << "an idle queue holds no worker";
}

TEST(OrderedWorkers, AJobNoWorkerCanServeIsRefusedAndAJobThatRaisesStopsNothing) {
    bool refuse = true;
    CountingStarter threads;
    ThreadStarter starter = [&, inner = threads.starter()](std::function<void()> body) {
        if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        inner(std::move(body));
    };
    OrderedWorkers workers(2, starter);
    std::atomic<bool> refusedRan = false;
    EXPECT_THROW(workers.submit([&]() -> std::function<void()> {
        refusedRan = true;
        return nullptr;
    }),
                 std::system_error);

    // With a worker at work, a failed start leaves the job to that worker.
    refuse = false;
    auto release = std::make_shared<OneShot<Unit>>();
    auto ran = std::make_shared<OneShot<Unit>>();
    // Keeps the one started worker busy until the release, so the next two submits find a worker
    // at work although the limit of 2 leaves room for another.
    workers.submit([release]() -> std::function<void()> { return [release] { release->wait(); }; });
    refuse = true;
    workers.submit([]() -> std::function<void()> { throw std::runtime_error("start fails"); });
    workers.submit([ran]() -> std::function<void()> {
        ran->set(Unit{});
        return nullptr;
    });
    release->set(Unit{});
    ran->wait();
    EXPECT_FALSE(refusedRan) << "a refused job is not queued";
}

TEST(OrderedWorkers, AWorkerGivenUpInAStepLeavesItsPlaceToAThreadThatServesOn) {
    // One worker: while its thread is lost in a step nothing stops, only the
    // take-over's thread can serve the next jobs.
    OrderedWorkers workers(1);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto later = std::make_shared<OneShot<int>>();
    workers.submit([release]() -> std::function<void()> {
        return [release] {
            WatchedStep step(0.05, [](TakeOver&) {}, 50ms);
            while (!*release) {
            }
        };
    });
    // The signal comes from job 2, so the replacing thread has to finish one job and go on to the
    // next.
    for (int i = 1; i <= 2; ++i)
        workers.submit([later, i]() -> std::function<void()> {
            if (i == 2) later->set(i);
            return nullptr;
        });
    bool served = later->waitFor(30s);
    *release = true;
    EXPECT_TRUE(served) << "the jobs after the lost one waited for it";
}

}  // namespace
}  // namespace KoL
