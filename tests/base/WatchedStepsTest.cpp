// Steps run on the thread that needs them; one that spends its limit and
// the grace of CPU time is given up: what its thread owed is settled on
// another thread, innermost first, and the thread never goes on with its
// work. Time spent blocked does not count, and host work inside a step is
// never given up half done.

#include "base/WatchedSteps.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Threads.h"
#include "base/Waiter.h"

namespace KoL {
namespace {

using std::chrono::milliseconds;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Burns the thread's CPU for the given time, or until `stop` is set.
void spin(std::chrono::nanoseconds length, const std::atomic<bool>* stop = nullptr) {
    auto end = std::chrono::steady_clock::now() + length;
    volatile unsigned sink = 0;
    while (std::chrono::steady_clock::now() < end && !(stop && *stop)) sink = sink + 1;
}

// Where each settle ran, in order.
struct Settled {
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<std::thread::id> threads;
    void add(const std::string& name) {
        std::lock_guard lock(mutex);
        names.push_back(name);
        threads.push_back(std::this_thread::get_id());
    }
};

TEST(WatchedSteps, AStepWithinItsLimitAndGraceRunsOnItsOwnThreadAndIsNeverGivenUp) {
    struct Case {
        const char* what;
        bool spins;  // else it sleeps
        milliseconds length;
        double limitSeconds;
        milliseconds grace;
    };
    const Case cases[] = {
        {"blocked far longer than the limit and the grace", false, milliseconds(1000), 0.1, milliseconds(100)},
        {"past the limit but within the grace", true, milliseconds(300), 0.1, milliseconds(1000)},
        {"without a limit", true, milliseconds(300), 0.0, milliseconds(0)},
    };
    for (const auto& c : cases) {
        auto settled = std::make_shared<std::atomic<bool>>(false);
        auto ran = std::make_shared<OneShot<std::thread::id>>();
        forkThread([=] {
            Owed owed([settled](TakeOver&) { *settled = true; });
            {
                WatchedStep step(c.limitSeconds, [settled](TakeOver&) { *settled = true; }, c.grace);
                if (c.spins) spin(c.length);
                else std::this_thread::sleep_for(c.length);
            }
            ran->set(std::this_thread::get_id());
        });
        EXPECT_TRUE(ran->waitFor(std::chrono::seconds(30))) << c.what << ": given up";
        EXPECT_FALSE(*settled) << c.what;
    }
    // A failure leaves the step as any exception leaves a scope.
    EXPECT_THROW(([] {
                     WatchedStep step(1.0, [](TakeOver&) {});
                     throw std::runtime_error("failed");
                 }()),
                 std::runtime_error);
}

TEST(WatchedSteps, AStepThatCannotBeStoppedIsGivenUpItsPiecesSettledInnermostFirstAndItsThreadGoesNoFurther) {
    auto settled = std::make_shared<Settled>();
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto wentOn = std::make_shared<std::atomic<bool>>(false);
    auto answer = std::make_shared<OneShot<int>>();
    auto stepThread = std::make_shared<OneShot<std::thread::id>>();

    auto start = std::chrono::steady_clock::now();
    forkThread([=] {
        stepThread->set(std::this_thread::get_id());
        // The caller's piece answers with what the step's came to.
        Owed owed([&](TakeOver& takeOver) {
            settled->add("caller");
            answer->set(std::any_cast<int>(takeOver.outcome) + 1);
        });
        {
            WatchedStep step(
                0.1,
                [&](TakeOver& takeOver) {
                    settled->add("step");
                    takeOver.outcome = 41;
                },
                milliseconds(200));
            spin(std::chrono::seconds(60), release.get());
        }
        *wentOn = true;
        answer->set(0);
    });
    ASSERT_TRUE(answer->waitFor(std::chrono::seconds(30)));
    double took = secondsSince(start);
    EXPECT_EQ(answer->wait(), 42);
    EXPECT_GE(took, 0.29) << "given up before it spent its limit and the grace";
    EXPECT_LT(took, 2.0);
    {
        std::lock_guard lock(settled->mutex);
        EXPECT_EQ(settled->names, (std::vector<std::string>{"step", "caller"}));
        ASSERT_EQ(settled->threads.size(), 2u);
        EXPECT_NE(settled->threads[0], stepThread->wait()) << "settled on the thread given up";
    }

    // Should the step ever end, its thread stops there.
    *release = true;
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_FALSE(*wentOn) << "the thread given up went on with its work";
}

TEST(WatchedSteps, HostWorkInsideAStepIsNotGivenUpHalfDoneTheStepIsOnceBackInIt) {
    // The step spends its limit and the grace inside an owed piece (host
    // work that takes what it hands on), then comes back to Lua code that
    // nothing stops.
    auto settled = std::make_shared<Settled>();
    auto pieceDone = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto answered = std::make_shared<OneShot<Unit>>();
    forkThread([=] {
        Owed owed([&](TakeOver&) {
            settled->add("caller");
            answered->set(Unit{});
        });
        WatchedStep step(0.1, [&](TakeOver&) { settled->add("step"); }, milliseconds(100));
        {
            Owed host([&](TakeOver&) { settled->add("host work"); });
            spin(milliseconds(800));
            *pieceDone = true;
        }
        spin(std::chrono::seconds(60), release.get());
    });
    ASSERT_TRUE(answered->waitFor(std::chrono::seconds(30)));
    *release = true;
    EXPECT_TRUE(*pieceDone) << "given up inside the host work";
    std::lock_guard lock(settled->mutex);
    EXPECT_EQ(settled->names, (std::vector<std::string>{"step", "caller"}));
}

}  // namespace
}  // namespace KoL
