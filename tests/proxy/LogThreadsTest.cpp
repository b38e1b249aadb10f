#include "proxy/LogThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "proxy/ProxyFixture.h"
#include "base/TextLog.h"
#include "support/Process.h"

namespace wendgate {
namespace {

using proxytest::filledSoon;
using proxytest::readFile;

class LogThreads : public proxytest::PrivateDirectories {
protected:
    KoL::LogChannel channel = std::make_shared<KoL::Channel<KoL::LogAction>>();

    // Queues a marker behind everything queued so far and waits until the
    // writer reaches it.
    void waitForWriter() {
        auto reached = std::make_shared<KoL::OneShot<KoL::Unit>>();
        channel->write([reached] { reached->set(KoL::Unit{}); });
        ASSERT_TRUE(filledSoon(*reached));
    }
};

TEST_F(LogThreads, WriterRunsActionsInOrderAndGoesOnAfterAFailure) {
    std::filesystem::create_directory("blocked.txt");  // cannot be opened for appending
    testsupport::StdoutCapture out;
    startLogWriter(channel);
    channel->write([] { appendLineToFile("timing-log.txt", "first"); });
    channel->write([] { appendLineToFile("blocked.txt", "lost"); });
    channel->write([] { throw KoL::InternalError("no file"); });
    channel->write([] { appendLineToFile("timing-log.txt", "second"); });
    waitForWriter();
    EXPECT_EQ(out.finish(),
              "writelog error: user error (blocked.txt: openFile: Is a directory)\n"
              "writelog error: InternalError \"no file\"\n");
    EXPECT_EQ(readFile("timing-log.txt"), "first\nsecond\n");
}

TEST_F(LogThreads, AFileRemovedOrReplacedWhileOpenIsCreatedAnewByTheNextLine) {
    startLogWriter(channel);
    auto line = [this](const std::string& text) { channel->write(TextLogLine{"timing-log.txt", text}); };
    line("one");
    waitForWriter();
    std::filesystem::remove("timing-log.txt");
    line("two");
    waitForWriter();
    EXPECT_EQ(readFile("timing-log.txt"), "two\n");
    std::filesystem::rename("timing-log.txt", "timing-log.old");
    line("three");
    line("four");
    waitForWriter();
    EXPECT_EQ(readFile("timing-log.txt"), "three\nfour\n");
    EXPECT_EQ(readFile("timing-log.old"), "two\n");
}

TEST_F(LogThreads, DiscardThreadTakesActionsWithoutRunningThem) {
    startDiscardThread(channel);
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) channel->write([&ran] { ++ran; });
    ASSERT_TRUE(proxytest::eventually([&] { return channel->size() == 0; }));
    // The last action may have been taken but not yet dropped; one more
    // round through the channel makes sure the thread is past all of them.
    channel->write([&ran] { ++ran; });
    ASSERT_TRUE(proxytest::eventually([&] { return channel->size() == 0; }));
    EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace wendgate
