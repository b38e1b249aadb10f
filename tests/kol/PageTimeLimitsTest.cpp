// A page's time limits hold for the page as a whole, whatever stalls: its
// request and the status fetched behind it end within one reply limit of
// its start, and its connection attempts share one connect allowance. The
// page after a stalled one does not inherit the stall.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "base/Exceptions.h"
#include "kol/Command.h"
#include "kol/ConnectionManager.h"
#include "kol/Http.h"
#include "support/FetchSession.h"
#include "support/Process.h"
#include "support/ScriptedServer.h"
#include "support/Sockets.h"
#include "support/TunnelProxy.h"

namespace KoL {
namespace {

using namespace std::chrono_literals;
using testsupport::FetchSession;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using Clock = std::chrono::steady_clock;

std::string pathOf(const RecordedRequest& r) { return Uri::parseAbsolute(r.target)->path; }

ConnectionManagerOptions limitedTo(ExchangeLimits limits) {
    ConnectionManagerOptions options;
    options.limits = limits;
    return options;
}

// The page's failure text, or a note that it had none.
std::string failureOf(const Waiter<FetchResultType>& page) {
    try {
        page();
        return "no failure";
    } catch (const HttpRequestException& e) {
        return e.what();
    }
}

// How a state-changing load of a page (as the pipeline starts one) ended:
// the page's failure, the status refetched behind it and how long both took.
struct PageEnd {
    std::string failure;
    std::optional<ApiStatus> status;
    Clock::duration took;
};

PageEnd loadPage(FetchSession& fetch) {
    testsupport::StdoutCapture capture;
    auto started = Clock::now();
    Waiter<FetchResultType> page = fetchPage(fetch.ref, mkUri("/adventure.php"), std::nullopt, true);
    ApiStatusCell status = fetch.session().apiStatusCache->read();
    PageEnd end{failureOf(page), status->read(), {}};
    end.took = Clock::now() - started;
    capture.finish();
    return end;
}

// The page fails, and the status behind it ends too (the status cell gets
// none), both within one limit of 1 s, not two; the page's failure.
std::string expectPageAndStatusEndWithinOneLimit(FetchSession& fetch) {
    PageEnd end = loadPage(fetch);
    EXPECT_TRUE(end.failure.starts_with("Network connection error while loading /adventure.php")) << end.failure;
    EXPECT_EQ(end.status, std::nullopt);
    EXPECT_LT(end.took, 1800ms);
    return end.failure;
}

// A server that sends the page's head and stalls, and never answers the
// status behind it. The page fails at its limit, and so does the status:
// the next page's state reload waits for that status, so one limit each
// would hold every page twice as long. The status is never written again
// on a new connection, and the next page, once the server answers again,
// goes on a fresh connection and is served at once.
TEST(PageTimeLimits, AStalledPageAndTheStatusBehindItEndWithinOneLimitAndTheNextPageIsServed) {
    std::atomic<bool> stalling{true};
    testsupport::ScriptedServer server([&](const RecordedRequest& r) {
        if (stalling && pathOf(r) == "/adventure.php")
            return ScriptedReply::raw(testsupport::replyHead(200, {{"Content-Length", "100"}}));
        if (stalling) return ScriptedReply::raw("");
        return ScriptedReply::raw(testsupport::replyWithLength(200, "page " + pathOf(r)));
    });
    FetchSession fetch(server.url("/"), std::string("PHPSESSID=s1"), limitedTo({30s, 1s}));
    EXPECT_EQ(expectPageAndStatusEndWithinOneLimit(fetch),
              "Network connection error while loading /adventure.php (exception: no complete reply within 1 s)");

    stalling = false;
    auto next = Clock::now();
    EXPECT_EQ(fetchPage(fetch.ref, mkUri("/main.php"), std::nullopt, false)().resultBody, "page /main.php");
    EXPECT_LT(Clock::now() - next, 900ms);
    int statusRequests = 0;
    for (const auto& r : server.requests()) {
        statusRequests += pathOf(r) == "/api.php";
        if (pathOf(r) == "/main.php") {
            EXPECT_NE(r.connection, 0);
        }
    }
    EXPECT_EQ(statusRequests, 1);
}

// A TLS handshake that never finishes and a proxy that never answers
// CONNECT: the page and the status behind it fail once the page's one
// connect allowance is spent, not after an attempt each (and one for the
// connection opened ahead).
TEST(PageTimeLimits, APagesConnectionAttemptsShareOneAllowance) {
    testsupport::LoopbackListener neverSpeaking;
    testsupport::TunnelProxy silentProxy(testsupport::TunnelProxy::Mode::Silent);
    const std::string gameUrl = "https://localhost:" + std::to_string(neverSpeaking.port()) + "/";
    for (const std::string& route : {gameUrl, proxiedServerUrl(silentProxy.address(), gameUrl)}) {
        SCOPED_TRACE(route);
        FetchSession fetch(gameUrl, std::string("PHPSESSID=s1"), limitedTo({1s, 60s}));
        if (route != gameUrl)
            fetch.ref.otherStuff.connectionData->requestQueue = connectionManager(route, limitedTo({1s, 60s}));
        // Whether the allowance runs out in an attempt or before the next
        // one, the page fails for its time.
        EXPECT_NE(expectPageAndStatusEndWithinOneLimit(fetch).find("within "), std::string::npos);
    }
}

}  // namespace
}  // namespace KoL
