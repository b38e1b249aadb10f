// The log writer rotating a text log that many threads write at once: the
// two files together hold the latest lines, each once, whole and in order.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "base/TextLog.h"
#include "proxy/LogThreads.h"
#include "proxy/ProxyFixture.h"

namespace wendgate {
namespace {

using proxytest::readFile;

class LogRotation : public proxytest::PrivateDirectories {};

TEST_F(LogRotation, NoLineIsLostCutOrDoubledAtTheSwitch) {
    constexpr int threads = 4, linesEach = 500;
    // The text and newlines of one thread's lines come to 20840 bytes, 83360 for the four threads.
    // That is over the limit of 65536 but less than twice it, so one switch is enough and the two
    // files can hold every line.
    constexpr std::int64_t limit = 64 * 1024;  // the lines come to about 1.5 times that
    auto channel = std::make_shared<KoL::Channel<KoL::LogAction>>(logQueueCapacity);
    startLogWriter(channel, TextLogOptions{.rotateAt = limit});
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            // The filler gives the lines different lengths and the bar marks where a whole line
            // ends: i = 72 gives two hashes and the bar.
            for (int i = 0; i < linesEach; ++i)
                channel->write(TextLogLine{"lua-log.txt", std::to_string(t) + " " + std::to_string(i) + " " +
                                                              std::string(static_cast<std::size_t>(i % 70), '#') +
                                                              "|"});
        });
    // Joined before the marker is queued, so the marker stands behind every line and its arrival
    // means they are written.
    for (auto& writer : writers) writer.join();
    auto reached = std::make_shared<KoL::OneShot<KoL::Unit>>();
    channel->write([reached] { reached->set(KoL::Unit{}); });
    ASSERT_TRUE(proxytest::filledSoon(*reached));

    std::string earlier = readFile("lua-log.old.txt"), current = readFile("lua-log.txt");
    EXPECT_LE(static_cast<std::int64_t>(earlier.size()), limit);
    EXPECT_GT(static_cast<std::int64_t>(earlier.size()), limit / 2);
    std::map<int, int> next;
    // The older file goes first, because each thread's numbers must go on rising across the
    // switch.
    std::istringstream lines(earlier + current);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        int t = -1, i = -1;
        std::string filler;
        fields >> t >> i >> filler;
        ASSERT_TRUE(fields.eof() && t >= 0 && t < threads);
        EXPECT_EQ(filler, std::string(static_cast<std::size_t>(i % 70), '#') + "|");
        // The threads interleave freely, so only the order within one thread is checked. Its
        // counter starts at 0, and a missing or repeated i breaks the match.
        EXPECT_EQ(i, next[t]++);
    }
    EXPECT_EQ(count, threads * linesEach);
}

}  // namespace
}  // namespace wendgate
