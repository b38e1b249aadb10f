// The relay path: a page request from a browser through the local server and
// the session's connection manager to a stand-in game server on loopback
// that answers at once, against a direct fetch of the same stand-in by the
// same client in the same run. Both fetches open a new connection per
// request (as the local server's browsers do), so the difference is the
// work of the relay.

#include <string>
#include <vector>

#include "Bench.h"
#include "LocalServer.h"
#include "kol/ConnectionManager.h"
#include "kol/Http.h"
#include "proxy/ProxyServer.h"
#include "proxy/Response.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"

namespace wendgate::bench {
namespace {

constexpr int warmUp = 300;
constexpr int samples = 3000;
const std::string pageBody(2000, 'p');
const std::string cookie = "PHPSESSID=bench";

// The relay without page scripts: the network fetch of the request URI on
// the session's connection manager, answered with the standard headers.
KoL::HttpResponse relayPage(const KoL::Uri& uri, const KoL::OptFormParameters& parameters, const KoL::RefType& ref) {
    KoL::RefType relaying = ref;
    KoL::ProcessingRefStuff functions;
    functions.serverFetcher = KoL::fetchPage;
    relaying.processingStuff = functions;
    return makeResponse(KoL::serverFetcherOf(relaying)(relaying, uri, parameters, false)().resultBody, {});
}

void relayPath(Report& report) {
    testsupport::ScriptedServer game([](const testsupport::RecordedRequest&) {
        return testsupport::ScriptedReply::raw(testsupport::replyWithLength(200, pageBody));
    });
    testsupport::TempDir workDir;
    testsupport::ScopedEnv server("WENDGATE_SERVER", game.url("/").c_str());
    testsupport::ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    testsupport::ScopedEnv noBrowser("WENDGATE_LAUNCH_BROWSER", "0");

    ServerParts parts;
    parts.requestHandler = relayPage;
    parts.chatHandler = relayPage;
    parts.connectionManager = [](const std::string& effectiveServer) { return KoL::connectionManager(effectiveServer); };
    parts.updateDataFiles = [] {};
    parts.launchBrowser = [](int) {};
    RunningLocalServer local(parts, workDir);  // the text logs go to its working directory

    std::vector<double> direct, relayed, added;
    for (int i = 0; i < warmUp + samples; ++i) {
        // Interleaved, so that a noisy moment of the machine hits both.
        double d = timedFetch(game.port(), "/main.php", cookie, pageBody, false);
        double r = timedFetch(local.port(), "/main.php", cookie, pageBody, true);
        if (i < warmUp) continue;
        direct.push_back(d);
        relayed.push_back(r);
        added.push_back(r - d);
    }
    std::vector<double> directSorted = direct, relayedSorted = relayed;
    double directP50 = quantile(directSorted, 0.5), directP99 = quantile(directSorted, 0.99);
    double relayedP50 = quantile(relayedSorted, 0.5), relayedP99 = quantile(relayedSorted, 0.99);
    report.figure("direct fetch p50", directP50, "ms");
    report.figure("direct fetch p99", directP99, "ms");
    report.figure("relayed fetch p50", relayedP50, "ms");
    report.figure("relayed fetch p99", relayedP99, "ms");
    report.figure("added latency p50", relayedP50 - directP50, "ms", "< 0.2 ms");
    report.figure("added latency p99", relayedP99 - directP99, "ms");
    report.note(std::to_string(samples) + " samples each, after " + std::to_string(warmUp) + " warm-up fetches");
}

}  // namespace

WENDGATE_BENCHMARK("relay path", relayPath);

}  // namespace wendgate::bench
