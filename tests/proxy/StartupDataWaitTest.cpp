// Start-up waits a bounded time for the data-file update: a data host that
// holds its answers no longer keeps the server answering 503; the update
// goes on behind the serving server and is still the only one that runs.

#include <gtest/gtest.h>

#include <thread>

#include "gamedata/DataFileUpdate.h"
#include "proxy/ProxyFixture.h"
#include "proxy/ProxyServer.h"
#include "support/DataHost.h"
#include "support/Files.h"
#include "support/Process.h"

namespace wendgate {
namespace {

using namespace std::chrono_literals;
using proxytest::eventually;

TEST(StartupDataWait, AStalledUpdateGoesOnBehindTheServingServer) {
    testsupport::ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    testsupport::ScopedEnv noBrowser("WENDGATE_LAUNCH_BROWSER", "0");
    testsupport::TempDir dir;
    testsupport::DataHost mirror;
    testsupport::serveGameData2012OnMirror(mirror);
    testsupport::serveFixturesOnMirror(mirror);
    DataSource none{"NONE", ""};
    DataFileUpdateSettings settings{DataSources{{"WENDGATE_UPDATE_HOST", mirror.url()}, none, none, none, none},
                                    CacheDirectory{dir.path() + "/cache/data"}};
    mirror.hold();

    ServerParts parts;
    parts.updateDataFiles = [settings] { updateDataFiles(settings); };
    parts.launchBrowser = [](int) {};
    parts.dataUpdateWait = 200ms;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    testsupport::StdoutCapture out;
    std::thread dataThread([&] { runDataThread(parts, flag, 18555); });
    EXPECT_TRUE(eventually([&] { return flag->load(); }));
    dataThread.join();
    EXPECT_EQ(mirror.requestedPaths().size(), 1u) << "the first download is still held";

    // A page's freshness check meanwhile finds the update running.
    DataFileUpdateSettings later = settings;
    later.now = [] { return std::chrono::system_clock::now() + 48h; };
    updateDataFiles(later);
    EXPECT_EQ(mirror.requestedPaths().size(), 1u);

    mirror.release();
    EXPECT_TRUE(out.waitFor("Data files updated.\n"));
    std::string printed = out.finish();
    for (const char* line : {"Downloading data files...\n",
                             "The data files are still being updated; serving with the files in the cache meanwhile.\n"})
        EXPECT_NE(printed.find(line), std::string::npos) << printed;
    EXPECT_TRUE(printed.ends_with("Data files updated.\n")) << printed;
    EXPECT_EQ(testsupport::readFile(dir.file("cache/data/items")),
              testsupport::testDataFile("game-data-2012/items.golden"));
}

}  // namespace
}  // namespace wendgate
