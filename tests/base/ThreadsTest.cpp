#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/Threads.h"
#include "base/Waiter.h"

namespace KoL {
namespace {

using namespace std::chrono_literals;

// Counts the bodies run in the calling thread; true when it had run one
// before. (A thread's id may be given again to a new thread; its
// thread-local values are not.)
bool seenBefore() {
    thread_local int bodiesRun = 0;
    return bodiesRun++ > 0;
}

struct Finished {
    std::shared_ptr<OneShot<bool>> reused = std::make_shared<OneShot<bool>>();
};

TEST(StartThread, AFinishedThreadTakesTheNextBodyAndReleasesWhatTheLastOneHeld) {
    // What a body holds is let go as soon as it has run; the next body,
    // started once the first thread is parked, runs in a thread that had
    // run one before.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    Finished first;
    startThread([held = std::move(held), first] { first.reused->set(seenBefore()); });
    first.reused->wait();
    for (int wait = 0; wait < 200 && !watch.expired(); ++wait) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(watch.expired());
    std::this_thread::sleep_for(20ms);  // time to park
    for (int i = 0; i < 2; ++i) {
        Finished next;
        startThread([next] { next.reused->set(seenBefore()); });
        EXPECT_TRUE(next.reused->wait());
        std::this_thread::sleep_for(20ms);
    }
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
            f.reused->set(seenBefore());
        });
    for (auto& f : finished) f.reused->wait();
    EXPECT_EQ(started->load(), count);
}

}  // namespace
}  // namespace KoL
