// A page job whose log cannot take its rows does not pile them up in memory:
// past twice the session's bound its page loads wait where they begin, and
// every row is written once the log takes them again.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "kol/Command.h"
#include "proxy/PageProcessing.h"
#include "proxy/PipelineFixture.h"
#include "proxy/RequestHandler.h"
#include "support/Process.h"

namespace wendgate {
namespace {

using namespace std::chrono_literals;

class PageRowBound : public proxytest::PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        std::filesystem::copy(WENDGATE_TEST_DATA_DIR "/scripts", workDir.file("scripts"));
    }
    KoL::HttpResponse load(const KoL::RefType& session) {
        return requestHandler(DataFreshnessCheck([] {}), KoL::mkUri("/main.php"), std::nullopt, session);
    }
};

TEST_F(PageRowBound, PageLoadsWaitPastTwiceTheBoundWhileTheLogCannotTakeRowsAndNoRowIsLost) {
    constexpr int pages = 400;
    constexpr std::size_t bound = 16 << 10;  // a few rows of the stand-in's pages
    KoL::RefType session = pageRequest();
    auto& rowBytes = session.otherStuff.sessionData->logRowBytes;
    rowBytes = KoL::ByteBound::make(bound);
    testsupport::StdoutCapture out;
    load(session);
    drainDatabases();

    auto unstuck = std::make_shared<KoL::OneShot<KoL::Unit>>();
    tables.logDatabaseRunner("Tester-12.ascension-log.sqlite3", [unstuck](sqlite3*) { unstuck->wait(); });
    std::atomic<int> served{0};
    std::thread player([&] {
        for (int i = 0; i < pages; ++i) {
            load(session);
            ++served;
        }
    });
    // The loads come to a halt well before the last one.
    int halted = -1;
    while (halted != served.load()) {
        halted = served.load();
        std::this_thread::sleep_for(500ms);
    }
    std::size_t held = rowBytes->held();
    unstuck->set(KoL::Unit{});
    player.join();
    drainDatabases();
    std::string printed = out.finish();
    EXPECT_LT(halted, pages);
    // Twice the bound, and the rows of the loads begun before it was passed.
    EXPECT_GT(held, 2 * bound);
    EXPECT_LT(held, 4 * bound);
    // Said once, naming the log.
    const std::string waiting = "The page-load rows waiting for Tester-12.ascension-log.sqlite3 hold ";
    auto said = printed.find(waiting);
    ASSERT_NE(said, std::string::npos) << printed;
    EXPECT_EQ(printed.find(waiting, said + 1), std::string::npos) << printed;
    std::string line = printed.substr(said, printed.find('\n', said) - said);
    EXPECT_TRUE(line.ends_with(" KiB: this character's pages wait until the log takes them.")) << line;
    // The last rows still wait for their statuses when the last load returns.
    const std::string all = std::to_string(pages + 1) + "\n";
    EXPECT_TRUE(proxytest::eventually([&] { return sqlite(logDbPath(), "SELECT count(*) FROM pageloads;") == all; }));
    EXPECT_TRUE(proxytest::eventually([&] { return rowBytes->held() == 0; }));
}

}  // namespace
}  // namespace wendgate
