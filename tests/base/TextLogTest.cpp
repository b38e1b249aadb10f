/*
 * Log calls made here queue closures on channels, and the expected text appears in the files once
 * those closures have run. Most cases make their calls, drain both channels through the fixture on
 * the test's own thread, then compare whole files or fixed columns. The formatting helpers are
 * checked directly, without a channel. The last case hands one shared channel to the real writer
 * thread and uses a final queued action to learn when the files are complete.
 */
#include "base/TextLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "kol/Command.h"
#include "proxy/LogThreads.h"
#include "support/Process.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using namespace std::chrono;
using KoL::Channel;
using KoL::LogAction;
using KoL::UtcTime;

using testsupport::readFile;

// A context whose log channels are drained by the test itself, in a private
// working directory.
class TextLogs : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // Taken while the fixture is constructed, before SetUp changes directory. TearDown goes back
    // to it before the members, and so dir, are destroyed.
    std::string previousDirectory = std::filesystem::current_path();
    KoL::RefType ref;
    std::shared_ptr<Channel<LogAction>> textChannel = std::make_shared<Channel<LogAction>>();
    std::shared_ptr<Channel<LogAction>> httpChannel = std::make_shared<Channel<LogAction>>();

    void SetUp() override {
        std::filesystem::current_path(dir.path());
        ref.logStuff.textLogChannel = textChannel;
        ref.logStuff.httpLogChannel = httpChannel;
        ref.otherStuff.timingDepth = std::make_shared<KoL::Ref<std::int64_t>>(0);
    }
    void TearDown() override { std::filesystem::current_path(previousDirectory); }
    // Files must be read after this call. The text channel is emptied before the HTTP one, so
    // order across the two channels is not preserved.
    void runQueued() {
        for (auto& action : textChannel->drain()) action();
        for (auto& action : httpChannel->drain()) action();
    }
};

TEST_F(TextLogs, TimedStepsNestAndShowTheirDepth) {
    int result = logTimeInterval(ref, "outer", [&] { return logTimeInterval(ref, "inner", [] { return 7; }); });
    EXPECT_EQ(result, 7);
    // Checked before anything is drained: the depth is changed by the calling thread, not by the
    // queued actions.
    EXPECT_EQ(ref.otherStuff.timingDepth->read(), 0);
    runQueued();
    std::istringstream lines(readFile("timing-log.txt"));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 4u);
    // Column 38 is where the clock ends: 3 characters of "  [" plus a clock field padded to 35.
    // The step at depth 0 has no colon, the one nested in it has one.
    EXPECT_EQ(got[0].substr(38), " >] outer");
    EXPECT_EQ(got[1].substr(38), " :>] inner");
    EXPECT_EQ(got[2].substr(38, 11), " :<] inner ");
    EXPECT_EQ(got[3].substr(38, 11), " <] outer (");
    EXPECT_EQ(got[0].substr(0, 3), "  [");
    EXPECT_EQ(got[3].substr(got[3].size() - 3), "ms)");
    // 3 + 35 + 11 + 7 + 3 = 59 characters, the 7 being the padded duration.
    EXPECT_EQ(got[3].size(), std::string("  [").size() + 35 + std::string(" <] outer (").size() + 7 + 3);
}

TEST_F(TextLogs, AFailingStepIsPrintedAndLeavesTheDepthRaised) {
    testsupport::StdoutCapture out;
    EXPECT_THROW(logTimeInterval(ref, "step", []() -> int { throw KoL::InternalError("bad"); }), KoL::InternalError);
    // This message goes straight to standard output, so it is there before the queue is run.
    EXPECT_EQ(out.finish(), "log:step exception: InternalError \"bad\"\n");
    EXPECT_EQ(ref.otherStuff.timingDepth->read(), 1);
    logTimeInterval(ref, "next", [] {});
    runQueued();
    std::string log = readFile("timing-log.txt");
    // The failed step left the depth at 1, so the next one is indented by one colon although
    // nothing encloses it.
    EXPECT_NE(log.find(" :>] next\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("<] step"), std::string::npos) << log;
}

TEST_F(TextLogs, AStepEndingAfterTheDepthWasResetLeavesItAtZero) {
    // The page worker sets the depth to 0 while a step of an earlier job is
    // still running; that step's end must not push it below 0.
    logTimeInterval(ref, "late", [&] { ref.otherStuff.timingDepth->write(0); });
    // The start raised the depth to 1 and the body wrote 0; a plain decrement at the end would
    // give -1.
    EXPECT_EQ(ref.otherStuff.timingDepth->read(), 0);
}

TEST(TimingLines, ClockTextIsPaddedAndDurationsHaveOneDecimal) {
    UtcTime whole = sys_days(year(2012) / 5 / 1) + hours(12);
    EXPECT_EQ(detail::timingStartLine(whole, 0, "request"), "  [2012-05-01 12:00:00 UTC             >] request");
    // The fraction loses its trailing zeros (250000 microseconds become .25), and the padding
    // shrinks to keep the field at 35.
    EXPECT_EQ(detail::timingEndLine(whole + microseconds(250000), 2, "x", 0.04),
              "  [2012-05-01 12:00:00.25 UTC          ::<] x (    0.0ms)");
    EXPECT_EQ(formatMilliseconds(0.06, 7), "    0.1");
    // -3.25 is exact in binary, so this is a true tie, and the even digit 2 is expected.
    EXPECT_EQ(formatMilliseconds(-3.25, 8), "    -3.2");
    // The width is a minimum: these 11 characters are not cut to 8.
    EXPECT_EQ(formatMilliseconds(123456789.0, 8), "123456789.0");
    EXPECT_EQ(millisecondsBetween(whole, whole + microseconds(1500)), 1.5);
}

TEST_F(TextLogs, RetrievalAndHttpLinesGoToTheirFiles) {
    logFileRetrieval(ref, "proxy:/login.php", KoL::FormParameters{{"name", "Me"}, {"password", "secret"}});
    logFileRetrieval(ref, KoL::mkUri("http://h/main.php"), std::nullopt);
    UtcTime t = system_clock::now();
    logHttpTiming(ref, "/api.php [(\"a\",\"b\")]", t, t + microseconds(12345));
    logTimeUrl(ref, "request", KoL::mkUri("/main.php?x=1"));
    // Of the four calls above, just the HTTP timing uses this channel.
    EXPECT_EQ(httpChannel->size(), 1u);
    runQueued();
    // A string target is written in quotes and a URI without; the password's value is masked while
    // its name stays.
    EXPECT_EQ(readFile("files-downloaded.txt"),
              "\"proxy:/login.php\"  Just [(\"name\",\"Me\"),(\"password\",\"***\")]\n"
              "http://h/main.php  Nothing\n");
    EXPECT_EQ(readFile("http-log.txt"), "[    12.3ms] /api.php [(\"a\",\"b\")]\n");
    EXPECT_EQ(readFile("timing-log.txt"), "request: /main.php?x=1\n");
}

TEST_F(TextLogs, LuaLinesReportTheirOwnWriteFailures) {
    EXPECT_EQ(luaTimedLog(ref, "lua:step", [] { return 3; }), 3);
    runQueued();
    // Skips the opening bracket and the 8-character duration, which varies from run to run.
    EXPECT_EQ(readFile("lua-log.txt").substr(9), "ms] lua:step\n");
    std::filesystem::remove("lua-log.txt");
    // A directory under the log's name makes opening it for writing fail. The failure surfaces
    // when the queued action runs, as a printed line and not as an exception.
    std::filesystem::create_directory("lua-log.txt");
    luaTimedLog(ref, "again", [] {});
    testsupport::StdoutCapture out;
    runQueued();
    EXPECT_EQ(out.finish().rfind("lua_log_line error:", 0), 0u);
}

TEST_F(TextLogs, LinesFromManyThreadsAreWrittenWhole) {
    // Long lines queued from many threads at once, written by the real log
    // writer: every line arrives whole and each thread's lines keep their order.
    constexpr int threads = 8, linesEach = 150;
    auto channel = std::make_shared<Channel<LogAction>>();
    ref.logStuff.textLogChannel = channel;
    // Both kinds of line share one channel, so a single writer serves both files.
    ref.logStuff.httpLogChannel = channel;
    startLogWriter(channel);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            std::string filler(3000, static_cast<char>('a' + t));
            for (int i = 0; i < linesEach; ++i) {
                std::string line = std::to_string(t) + " " + std::to_string(i) + " " + filler;
                // Odd numbers go to one file and even ones to the other, 75 lines per thread in
                // each.
                if (i % 2)
                    appendTextLog(ref, "lua-log.txt", line);
                else
                    logHttpTiming(ref, line, UtcTime{}, UtcTime{});
            }
        });
    // Joining first puts the marker action below behind every line in the queue.
    for (auto& writer : writers) writer.join();
    // Shared with the writer: it still notifies after this thread sees the
    // slot filled and returns.
    auto done = std::make_shared<KoL::OneShot<KoL::Unit>>();
    channel->write([done] { done->set({}); });
    done->wait();

    const std::string httpPrefix = "[     0.0ms] ";
    int count = 0;
    for (const char* file : {"http-log.txt", "lua-log.txt"}) {
        std::vector<int> seen(threads, -1);
        std::istringstream lines(readFile(file));
        for (std::string line; std::getline(lines, line); ++count) {
            SCOPED_TRACE(std::string(file) + ": " + line.substr(0, 80));
            if (line.rfind(httpPrefix, 0) == 0) line.erase(0, httpPrefix.size());
            std::istringstream fields(line);
            int t = -1, i = -1;
            std::string filler;
            fields >> t >> i >> filler;
            // Reaching the end of the line shows that nothing follows the filler. This must stop
            // the test on failure, since t indexes seen below.
            ASSERT_TRUE(t >= 0 && t < threads && fields.eof());
            EXPECT_EQ(filler, std::string(3000, static_cast<char>('a' + t)));
            // Numbers within a file rise by 2, so this checks order alone; a lost line shows up in
            // the final count of 8 * 150 = 1200.
            EXPECT_GT(i, seen[t]);
            seen[t] = i;
        }
    }
    EXPECT_EQ(count, threads * linesEach);
}

}  // namespace
}  // namespace wendgate
