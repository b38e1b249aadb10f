/*
 * Exercises the waiting and locking primitives: one-shot slots with the waiters over them,
 * memoised waiters, the exclusive cell, the channel and the atomic reference. The two counter
 * tests join their threads before checking the total, so a lost update shows up as a number below
 * 8000. The failure cases run a waiter repeatedly, because a stored exception has to come back on
 * later calls too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/Channel.h"
#include "base/ExclusiveCell.h"
#include "base/Ref.h"
#include "base/Threads.h"
#include "base/Waiter.h"

namespace KoL {
namespace {

TEST(Waiter, YieldsTheSameOutcomeOnEveryRunFromEveryThread) {
    auto slot = std::make_shared<OneShot<std::string>>();
    Waiter<std::string> waiter = waiterFor(slot);
    std::vector<std::thread> readers;
    std::atomic<int> seen{0};
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&] {
            if (waiter() == "page") ++seen;
        });
    // The readers are already started, so some may be blocked in waiter() while others arrive
    // after the value is there; both must see "page".
    EXPECT_TRUE(slot->set("page"));
    EXPECT_FALSE(slot->set("other")) << "a one-shot slot is filled once";
    for (auto& r : readers) r.join();
    EXPECT_EQ(seen, 8);
    EXPECT_EQ(waiter(), "page");

    auto failing = forkWaiter([]() -> int { throw std::runtime_error("lost"); });
    for (int run = 0; run < 3; ++run) EXPECT_THROW(failing(), std::runtime_error);
}

TEST(Waiter, MemoWaiterComputesOnceAndRaisesAStoredFailureAgain) {
    std::atomic<int> calls{0};
    auto waiter = memoWaiter<int>([&] {
        ++calls;
        // Only the first call throws. If the waiter computed again, the second run would return 5
        // and the second EXPECT_THROW would fail.
        if (calls == 1) throw std::runtime_error("first");
        return 5;
    });
    EXPECT_THROW(waiter(), std::runtime_error);
    EXPECT_THROW(waiter(), std::runtime_error);
    EXPECT_EQ(calls, 1);
}

TEST(ExclusiveCell, HoldsTheValueForOneUserAtATime) {
    ExclusiveCell<int> cell(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // The read and the write of v are separate steps, so two overlapping users would lose
            // an increment from the 8 * 1000.
            for (int i = 0; i < 1000; ++i) cell.with([](int& v) { v = v + 1; });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(cell.read(), 8000);
    EXPECT_THROW(cell.modify([](const int&) -> int { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_EQ(cell.read(), 8000) << "a failed modification leaves the value";
    // take() leaves the cell empty, so tryTake() finds nothing, the first tryPut fills the cell
    // and the second is refused because it is full.
    EXPECT_EQ(cell.take(), 8000);
    EXPECT_FALSE(cell.tryTake());
    EXPECT_TRUE(cell.tryPut(1));
    EXPECT_FALSE(cell.tryPut(2));
}

TEST(Channel, DeliversInOrderAndBlocksWhileEmpty) {
    Channel<int> channel;
    std::thread reader([&] {
        for (int expected = 0; expected < 1000; ++expected) ASSERT_EQ(channel.read(), expected);
    });
    for (int i = 0; i < 1000; ++i) channel.write(i);
    reader.join();
    channel.write(1);
    channel.write(2);
    EXPECT_EQ(channel.drain(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(channel.tryRead());
}

TEST(Ref, UpdatesAreAtomic) {
    Ref<int> ref(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) ref.update([](int& v) { ++v; });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ref.exchange(-1), 8000);
    EXPECT_EQ(ref.read(), -1);
}

}  // namespace
}  // namespace KoL
