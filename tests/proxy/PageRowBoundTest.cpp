// A fast player's page loads cannot pile their log rows up in memory: while
// the log database cannot keep up the page path waits, and every row is
// written once it can.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "kol/Command.h"
#include "proxy/DatabaseActor.h"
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

TEST_F(PageRowBound, PagesWaitWhileTheLogDatabaseIsStuckAndNoRowIsLost) {
    constexpr int pages = 400;
    KoL::RefType session = pageRequest();
    testsupport::StdoutCapture quiet;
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
    unstuck->set(KoL::Unit{});
    player.join();
    drainDatabases();
    quiet.finish();
    EXPECT_LT(halted, pages);
    EXPECT_LE(halted, static_cast<int>(KoL::pageRowsInFlight + databaseQueueCapacity) + 2);
    // The last rows still wait for their statuses when the last load returns.
    const std::string all = std::to_string(pages + 1) + "\n";
    EXPECT_TRUE(proxytest::eventually([&] { return sqlite(logDbPath(), "SELECT count(*) FROM pageloads;") == all; }));
}

}  // namespace
}  // namespace wendgate
