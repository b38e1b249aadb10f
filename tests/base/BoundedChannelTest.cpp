// Channels with a capacity: a producer faster than its reader waits instead
// of piling items up, nothing is dropped, and a channel that is closed while
// empty refuses later items without losing them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/Channel.h"
#include "base/Exceptions.h"

namespace KoL {
namespace {

TEST(BoundedChannel, FastWritersWaitForASlowReaderAndEveryItemArrivesInOrder) {
    constexpr std::size_t capacity = 2;
    constexpr int writers = 4, itemsEach = 300;
    Channel<std::pair<int, int>> channel(capacity);
    std::atomic<std::size_t> largest{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < itemsEach; ++i) {
                channel.write({w, i});
                std::size_t now = channel.size();
                std::size_t seen = largest.load();
                while (now > seen && !largest.compare_exchange_weak(seen, now)) {
                }
            }
        });
    // The reader is slower than the writers and takes the items one by one,
    // so every writer waits for room again and again.
    std::vector<int> next(writers, 0);
    for (int n = 0; n < writers * itemsEach; ++n) {
        if (n % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto [w, i] = channel.read();
        ASSERT_EQ(i, next[w]) << "writer " << w;
        ++next[w];
    }
    for (auto& thread : threads) thread.join();
    EXPECT_LE(largest.load(), capacity);
    EXPECT_EQ(channel.size(), 0u);
    EXPECT_EQ(std::count(next.begin(), next.end(), itemsEach), writers);
}

TEST(BoundedChannel, AFullChannelHoldsItsWriterUntilAnItemIsTaken) {
    Channel<int> channel(1);
    channel.write(1);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        channel.write(2);
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written.load());
    EXPECT_EQ(channel.read(), 1);
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_EQ(channel.read(), 2);
}

TEST(ClosedChannel, ClosesOnlyWhenEmptyAndThenRefusesItemsWithoutTakingThem) {
    Channel<std::string> channel;
    channel.write("queued");
    EXPECT_FALSE(channel.closeIfEmpty());
    std::string item = "accepted";
    EXPECT_TRUE(channel.writeUnlessClosed(item));
    EXPECT_EQ(channel.read(), "queued");
    EXPECT_EQ(channel.read(), "accepted");

    EXPECT_TRUE(channel.closeIfEmpty());
    std::string refused = "kept by its writer";
    EXPECT_FALSE(channel.writeUnlessClosed(refused));
    EXPECT_EQ(refused, "kept by its writer");
    EXPECT_THROW(channel.write("lost?"), InternalError);
    EXPECT_EQ(channel.size(), 0u);
}

}  // namespace
}  // namespace KoL
