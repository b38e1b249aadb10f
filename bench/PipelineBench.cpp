// The time the request handler adds to a page load, in-process: a loaded
// session's page requests with the default scripts, against the bare fetch
// of the same page through the session's connection manager, from a
// stand-in game on loopback that answers at once. What a browser sees is the
// side-by-side benchmark's figure; this one leaves out the browser's
// connection and the page worker.

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "Bench.h"
#include "base/Util.h"
#include "base/UtilTypes.h"
#include "kol/Command.h"
#include "kol/ConnectionManager.h"
#include "kol/Http.h"
#include "proxy/DatabaseActor.h"
#include "proxy/LogThreads.h"
#include "proxy/PageFetchers.h"
#include "proxy/PageProcessing.h"
#include "proxy/RequestHandler.h"
#include "proxy/ServerState.h"
#include "proxy/SessionTable.h"
#include "support/StandInGame.h"
#include "support/TempDir.h"

namespace wendgate::bench {
namespace {

constexpr int pageLoads = 1000;
constexpr int warmUpLoads = 50;
const std::string cookie = "PHPSESSID=0123456789abcdef0123456789abcdef";

// Copies the shipped scripts into the working directory of the run.
void installDefaultScripts(const testsupport::TempDir& workDir) {
    std::filesystem::copy(std::string(WENDGATE_SOURCE_DIR) + "/scripts", workDir.file("scripts"),
                          std::filesystem::copy_options::recursive);
}

void pipelineLatency(Report& report) {
    testsupport::TempDir workDir, dataDir;
    testsupport::ScopedEnv data("WENDGATE_DIRECTORY", dataDir.path().c_str());
    testsupport::ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    installDefaultScripts(workDir);
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(workDir.path());

    testsupport::StandInGame game;
    game.logIn(cookie);
    ServerState tables = newServerState();
    auto logWriter = std::make_shared<KoL::Channel<KoL::LogAction>>();
    startLogWriter(logWriter);

    KoL::RefType ref;
    ref.logStuff = KoL::LogRefStuff{logWriter, logWriter,
                                    std::make_shared<KoL::ExclusiveCell<std::vector<std::string>>>(
                                        std::vector<std::string>{})};
    KoL::ConnectionType connection{cookie, "bench-agent", *KoL::Uri::parseAbsolute(game.url("/")),
                                   KoL::connectionManager(game.url("/"))};
    ref.otherStuff = KoL::OtherRefStuff{
        connection,
        newSessionData(tables.logDatabaseRunner, tables.stateDatabaseRunner, tables.whileLogDatabaseClosed),
        std::make_shared<KoL::Ref<std::int64_t>>(0)};
    DataFreshnessCheck noCheck([] {});
    const KoL::Uri page = KoL::mkUri("/main.php");

    using Clock = std::chrono::steady_clock;
    auto measure = [&](auto&& load) {
        std::vector<double> samples;
        for (int i = 0; i < pageLoads; ++i) {
            auto t0 = Clock::now();
            load();
            samples.push_back(millisecondsBetween(t0, Clock::now()));
        }
        return samples;
    };

    KoL::RefType bare = ref;
    bare.processingStuff = chatFetchFunctions();
    for (int i = 0; i < warmUpLoads; ++i) requestHandler(noCheck, page, std::nullopt, ref);  // warm the session
    std::vector<double> direct = measure([&] { KoL::fetchPage(bare, page, std::nullopt, false)(); });
    std::size_t before = game.requests().size();
    std::vector<double> pipeline = measure([&] { requestHandler(noCheck, page, std::nullopt, ref); });
    double upstreamPerPage = double(game.requests().size() - before) / pageLoads;

    double baseline = quantile(direct, 0.5);
    report.figure("bare page fetch p50", baseline, "ms");
    report.figure("added latency p50", quantile(pipeline, 0.5) - baseline, "ms", "< 0.6 ms");
    report.figure("added latency p99", quantile(pipeline, 0.99) - baseline, "ms");
    report.figure("upstream requests per page", upstreamPerPage, "requests");
    report.note("in-process request handler, without the browser's connection to the local server");

    // The rows are written behind the answers: let them land before the
    // data directory goes.
    const std::size_t expectedRows = warmUpLoads + pageLoads;
    auto deadline = Clock::now() + std::chrono::seconds(60);
    for (const auto& [name, channel] : tables.logDatabaseTable->with([](auto& open) { return open; })) {
        std::size_t rows = 0;
        while (rows < expectedRows && Clock::now() < deadline) {
            queueDatabaseWork(channel, [&](sqlite3* db) {
                rows = std::stoul(*KoL::doDbQuery(db, "SELECT count(*) FROM pageloads;", {}).at(0).at(0));
            })();
            if (rows < expectedRows) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::filesystem::current_path(previous);
}

WENDGATE_BENCHMARK("pipeline: page load with the default scripts", pipelineLatency);

}  // namespace
}  // namespace wendgate::bench
