// The time the page pipeline adds to a page load: a loaded session's page
// requests with the default scripts, against a stand-in game on loopback
// that answers at once. Once in-process through the request handler, against
// the bare fetch of the same page through the session's connection manager;
// once as the browser sees it, through the local server, against the
// browser's own fetch of the stand-in.

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "Bench.h"
#include "LocalServer.h"
#include "base/Util.h"
#include "base/UtilTypes.h"
#include "kol/Command.h"
#include "kol/ConnectionManager.h"
#include "kol/Http.h"
#include "proxy/DatabaseActor.h"
#include "proxy/LogThreads.h"
#include "proxy/PageFetchers.h"
#include "proxy/PageProcessing.h"
#include "proxy/ProgramEntry.h"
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

// The page-load rows in the log files under `directory`, read by a
// connection of its own.
std::size_t pageLoadRows(const std::filesystem::path& directory) {
    std::size_t rows = 0;
    std::error_code ignored;
    if (!std::filesystem::exists(directory, ignored)) return 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() != ".sqlite3") continue;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 1000);
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM pageloads;", -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW)
                rows += static_cast<std::size_t>(sqlite3_column_int64(statement, 0));
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
    }
    return rows;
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

// The whole path of a browser's page load: its connection to the local
// server, the page worker, the pipeline and the answer, until the close.
void pipelineThroughTheLocalServer(Report& report) {
    testsupport::TempDir workDir, dataDir;
    testsupport::StandInGame game;
    game.logIn(cookie);
    testsupport::ScopedEnv data("WENDGATE_DIRECTORY", dataDir.path().c_str());
    testsupport::ScopedEnv server("WENDGATE_SERVER", game.url("/").c_str());
    testsupport::ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    testsupport::ScopedEnv noBrowser("WENDGATE_LAUNCH_BROWSER", "0");
    installDefaultScripts(workDir);

    ServerParts parts = standardServerParts();
    parts.requestHandler = pageRequestHandler([] {});  // no downloads in the measured loads
    parts.updateDataFiles = [] {};
    parts.launchBrowser = [](int) {};
    RunningLocalServer local(parts, workDir);

    const std::string expected = "page /main.php";
    for (int i = 0; i < warmUpLoads; ++i) timedFetch(local.port(), "/main.php", cookie, expected, true);
    std::vector<double> direct, through;
    std::size_t before = game.requests().size();
    for (int i = 0; i < pageLoads; ++i) {
        // Interleaved, so that a noisy moment of the machine hits both.
        direct.push_back(timedFetch(game.port(), "/main.php", cookie, expected, false));
        through.push_back(timedFetch(local.port(), "/main.php", cookie, expected, true));
    }
    double upstreamPerPage = double(game.requests().size() - before - pageLoads) / pageLoads;

    double directP50 = quantile(direct, 0.5), directP99 = quantile(direct, 0.99);
    double throughP50 = quantile(through, 0.5), throughP99 = quantile(through, 0.99);
    report.figure("browser's direct fetch p50", directP50, "ms");
    report.figure("page load through Wendgate p50", throughP50, "ms");
    report.figure("added latency p50", throughP50 - directP50, "ms", "< 0.6 ms");
    report.figure("added latency p99", throughP99 - directP99, "ms");
    report.figure("upstream requests per page", upstreamPerPage, "requests");
    report.note(std::to_string(pageLoads) + " page loads after " + std::to_string(warmUpLoads) +
                " warm-up loads, a new connection each");

    // The rows are written behind the answers: let them land before the
    // data directory goes.
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (pageLoadRows(dataDir.file("logs/raw")) < std::size_t(warmUpLoads + pageLoads) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

WENDGATE_BENCHMARK("pipeline: page load with the default scripts", pipelineLatency);
WENDGATE_BENCHMARK("pipeline: page load through the local server", pipelineThroughTheLocalServer);

}  // namespace
}  // namespace wendgate::bench
