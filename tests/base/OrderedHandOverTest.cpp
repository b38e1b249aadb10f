/*
 * Checks that work attached to places runs in the order the places were taken, whatever order they
 * are settled in. take() hands out a place, which is then settled by fill() with work or by
 * giveUp() without any. Filled work stays held until all earlier places are settled, then runs
 * once. A limit on open places makes take() itself wait.
 */
#include "base/OrderedHandOver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace KoL {
namespace {

TEST(OrderedHandOver, RunsEachFilledPlaceOnceEveryEarlierOneIsSettled) {
    OrderedHandOver order;
    std::vector<std::shared_ptr<OrderedHandOver::Place>> places;
    for (int i = 0; i < 6; ++i) places.push_back(order.take());
    std::vector<int> ran;
    // The index is captured by value, because the work may run long after this helper has
    // returned.
    auto fill = [&](int i) { places[i]->fill([&ran, i] { ran.push_back(i); }); };

    fill(3);
    fill(1);
    EXPECT_TRUE(ran.empty()) << "place 0 is not settled yet";
    // Settling place 0 releases place 1, which runs before giveUp() returns. Place 3 is filled
    // too, but place 2 is still open and holds it back.
    places[0]->giveUp();
    EXPECT_EQ(ran, (std::vector<int>{1}));
    places[4]->fill([] { throw std::runtime_error("a failing hand-over"); });
    // This one call lets places 2, 3 and 4 run in turn. The exception from place 4 must not come
    // out of it.
    places[2]->fill([&] { ran.push_back(2); });
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    // The first settlement counts: a place given up and filled later stays given up.
    places[5]->giveUp();
    fill(5);
    // A place dropped unsettled gives itself up; the later ones still run.
    auto last = order.take();
    last->fill([&] { ran.push_back(7); });
    places.clear();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 7}));
}

TEST(OrderedHandOver, PlacesSettledByManyThreadsRunInOrderOneAtATime) {
    OrderedHandOver order;
    constexpr int count = 400;
    std::vector<std::shared_ptr<OrderedHandOver::Place>> places;
    for (int i = 0; i < count; ++i) places.push_back(order.take());
    std::vector<int> shuffled(count);
    for (int i = 0; i < count; ++i) shuffled[i] = i;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));

    std::mutex mutex;
    std::vector<int> ran;
    std::atomic<int> running{0}, overlapping{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each of the 8 threads takes every eighth entry of the shuffled list, 50 places
            // apiece, so no place is settled twice.
            for (int k = t; k < count; k += 8) {
                int i = shuffled[k];
                // Numbers ending in 9 are given up, which leaves 360 of the 400 to run and mixes
                // gaps into the order.
                if (i % 10 == 9) {
                    places[i]->giveUp();
                    continue;
                }
                places[i]->fill([&, i] {
                    // fetch_add returns the count before the increment, so anything but 0 means
                    // that another hand-over is still running.
                    if (running.fetch_add(1) != 0) ++overlapping;
                    {
                        std::lock_guard lock(mutex);
                        ran.push_back(i);
                    }
                    running.fetch_sub(1);
                });
            }
        });
    for (auto& thread : threads) thread.join();
    std::vector<int> expected;
    for (int i = 0; i < count; ++i)
        if (i % 10 != 9) expected.push_back(i);
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(overlapping.load(), 0);
}

// Past its limit of open places the next take waits until the first open
// place has run, however late ones are settled.
TEST(OrderedHandOver, TakingPastTheLimitWaitsForTheFirstOpenPlaceToRun) {
    OrderedHandOver order(2);
    auto first = order.take();
    auto second = order.take();
    std::atomic<bool> taken{false};
    std::thread third([&] {
        auto place = order.take();
        taken = true;
        place->giveUp();
    });
    second->fill([] {});
    // The pause gives the third thread time to get through wrongly. A slow machine cannot make a
    // correct run fail here, because the take stays blocked until the first place is settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken.load()) << "the second place is settled, but the first is still open";
    first->giveUp();
    third.join();
    EXPECT_TRUE(taken.load());
}

}  // namespace
}  // namespace KoL
