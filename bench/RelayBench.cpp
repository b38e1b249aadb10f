// The relay path: a page request from a browser through the local server and
// the session's connection manager to a stand-in game server on loopback
// that answers at once, against a direct fetch of the same stand-in by the
// same client in the same run. Both fetches open a new connection per
// request (as the local server's browsers do), so the difference is the
// work of the relay.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bench.h"
#include "base/Threads.h"
#include "kol/ConnectionManager.h"
#include "kol/Http.h"
#include "proxy/ProxyServer.h"
#include "proxy/Response.h"
#include "support/ScriptedServer.h"
#include "support/Sockets.h"
#include "support/TempDir.h"

namespace wendgate::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int warmUp = 300;
constexpr int samples = 3000;
const std::string pageBody(2000, 'p');

// The relay without page scripts: the network fetch of the request URI on
// the session's connection manager, answered with the standard headers.
KoL::HttpResponse relayPage(const KoL::Uri& uri, const KoL::OptFormParameters& parameters, const KoL::RefType& ref) {
    KoL::RefType relaying = ref;
    KoL::ProcessingRefStuff functions;
    functions.serverFetcher = KoL::fetchPage;
    relaying.processingStuff = functions;
    return makeResponse(KoL::serverFetcherOf(relaying)(relaying, uri, parameters, false)().resultBody, {});
}

std::string request(int port, const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUser-Agent: bench\r\nCookie: PHPSESSID=bench\r\n\r\n";
}

// The stand-in's reply ends after its Content-Length; the local server's
// answer ends with the connection.
std::size_t replyEnd(const std::string& received) {
    auto headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) return std::string::npos;
    auto field = received.find("Content-Length: ");
    if (field == std::string::npos || field > headEnd) return std::string::npos;
    return headEnd + 4 + std::stoul(received.substr(field + 16));
}

double timedFetch(int port, const std::string& path, bool untilClose) {
    auto t0 = Clock::now();
    int socket = testsupport::connectToLoopback(port);
    if (!testsupport::writeAll(socket, request(port, path))) throw std::runtime_error("write failed");
    std::string received;
    char buffer[16 * 1024];
    for (;;) {
        ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received.append(buffer, static_cast<std::size_t>(got));
        if (!untilClose && received.size() >= replyEnd(received)) break;
    }
    ::close(socket);
    auto t1 = Clock::now();
    if (received.find(pageBody) == std::string::npos) throw std::runtime_error("incomplete answer from port " +
                                                                               std::to_string(port));
    return millisecondsBetween(t0, t1);
}

void relayPath(Report& report) {
    testsupport::ScriptedServer game([](const testsupport::RecordedRequest&) {
        return testsupport::ScriptedReply::raw(testsupport::replyWithLength(200, pageBody));
    });
    testsupport::TempDir workDir;
    testsupport::ScopedEnv server("WENDGATE_SERVER", game.url("/").c_str());
    testsupport::ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    testsupport::ScopedEnv noBrowser("WENDGATE_LAUNCH_BROWSER", "0");
    auto previousDirectory = std::filesystem::current_path();
    std::filesystem::current_path(workDir.path());  // the text logs go here

    ServerParts parts;
    parts.requestHandler = relayPage;
    parts.chatHandler = relayPage;
    parts.connectionManager = [](const std::string& effectiveServer) { return KoL::connectionManager(effectiveServer); };
    parts.updateDataFiles = [] {};
    parts.launchBrowser = [](int) {};
    StartedServer started = startProxyServer(parts, 0);
    KoL::forkThread([started] { acceptConnections(started); });
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!started.dataFilesLoaded->load()) {
        if (Clock::now() > deadline) throw std::runtime_error("the local server did not come up");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::vector<double> direct, relayed, added;
    for (int i = 0; i < warmUp + samples; ++i) {
        // Interleaved, so that a noisy moment of the machine hits both.
        double d = timedFetch(game.port(), "/main.php", false);
        double r = timedFetch(started.port, "/main.php", true);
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

    // The accept loop ends with its listener.
    ::shutdown(started.listener, SHUT_RDWR);
    std::filesystem::current_path(previousDirectory);
}

}  // namespace

WENDGATE_BENCHMARK("relay path", relayPath);

}  // namespace wendgate::bench
