#include "base/DeadlineTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/Waiter.h"

namespace KoL {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineTimer::Clock;

// Actions run at their deadlines in deadline order, also one scheduled
// after a later one the thread already waits for; one called off in time
// never runs, and a deadline already past runs at once. The thread ends
// when nothing waits and starts again for the next action.
TEST(DeadlineTimer, RunsEachActionAtItsDeadlineUnlessCalledOff) {
    auto timer = std::make_shared<DeadlineTimer>();
    auto ran = std::make_shared<std::string>();
    auto mutex = std::make_shared<std::mutex>();
    auto done = std::make_shared<OneShot<Unit>>();
    auto note = [=](char c) {
        return [=] {
            std::lock_guard lock(*mutex);
            *ran += c;
        };
    };
    auto start = Clock::now();
    timer->schedule(start + 400ms, [=] {
        note('c')();
        done->set(Unit{});
    });
    DeadlineTimer::Ticket calledOff = timer->schedule(start + 200ms, note('x'));
    timer->schedule(start + 100ms, note('a'));
    timer->schedule(start + 300ms, note('b'));
    timer->cancel(calledOff);
    ASSERT_TRUE(done->waitFor(60s));
    EXPECT_GE(Clock::now() - start, 400ms);
    {
        std::lock_guard lock(*mutex);
        EXPECT_EQ(*ran, "abc");
    }

    auto again = std::make_shared<OneShot<Unit>>();
    std::this_thread::sleep_for(50ms);
    timer->schedule(Clock::now() - 1s, [again] { again->set(Unit{}); });
    EXPECT_TRUE(again->waitFor(60s));
}

}  // namespace
}  // namespace KoL
