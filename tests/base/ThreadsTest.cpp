#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/Threads.h"
#include "base/Waiter.h"

namespace KoL {
namespace {

using namespace std::chrono_literals;

struct Finished {
    std::shared_ptr<OneShot<std::thread::id>> ranIn = std::make_shared<OneShot<std::thread::id>>();
};

TEST(StartThread, AFinishedThreadTakesTheNextBodyAndReleasesWhatTheLastOneHeld) {
    // Started one after the other, the bodies share one thread; what a body
    // holds is let go as soon as it has run.
    std::vector<std::thread::id> ran;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    for (int i = 0; i < 3; ++i) {
        Finished finished;
        startThread([held = i == 0 ? std::move(held) : nullptr, finished] {
            finished.ranIn->set(std::this_thread::get_id());
        });
        ran.push_back(finished.ranIn->wait());
        // The thread parks only after it dropped its body.
        for (int wait = 0; wait < 200 && i == 0 && !watch.expired(); ++wait) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(watch.expired());
        std::this_thread::sleep_for(20ms);  // time to park
    }
    EXPECT_EQ(ran[1], ran[0]);
    EXPECT_EQ(ran[2], ran[0]);
}

TEST(StartThread, BodiesStartedTogetherEachRunAtOnce) {
    // However many threads are parked, no body waits for another to end:
    // each blocks until all of them have started.
    constexpr int count = 6;
    auto started = std::make_shared<std::atomic<int>>(0);
    auto allStarted = std::make_shared<OneShot<bool>>();
    std::vector<Finished> finished(count);
    for (auto& f : finished)
        startThread([started, allStarted, f] {
            if (++*started == count) allStarted->set(true);
            allStarted->wait();
            f.ranIn->set(std::this_thread::get_id());
        });
    for (auto& f : finished) f.ranIn->wait();
    EXPECT_EQ(started->load(), count);
}

}  // namespace
}  // namespace KoL
