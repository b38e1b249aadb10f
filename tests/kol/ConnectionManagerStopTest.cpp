// Stopping the connection manager of a session that is closed: the requests
// it already holds are answered, then its connection closes; nothing queued
// later waits for ever.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "base/Exceptions.h"
#include "http/RequestBuilding.h"
#include "kol/ConnectionManager.h"
#include "support/ScriptedServer.h"

namespace KoL {
namespace {

using namespace std::chrono_literals;
using testsupport::RecordedRequest;
using testsupport::replyWithLength;
using testsupport::ScriptedReply;

// A cell that stays empty this long was forgotten.
bool eventuallyFilled(const ReplyCell& cell) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!cell->tryRead()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Follows three requests around a stop: one answered before it, one still pending when it comes
// and one queued after it. The server's records then show that the pending request used the
// existing connection and that the late one was never sent.
TEST(ConnectionManagerStop, AnswersWhatItHoldsThenClosesItsConnectionAndRefusesLaterRequests) {
    testsupport::ScriptedServer server([](const RecordedRequest& r) {
        auto reply = ScriptedReply::raw(replyWithLength(200, r.target));
        // The delay keeps this request unanswered while stopConnectionManager is called.
        return r.target.ends_with("/slow.php") ? reply.delayed(200ms) : reply;
    });
    RequestQueue queue = connectionManager(server.url("/"));
    auto ask = [&](const std::string& path) {
        auto [absolute, request] = mkRequest("agent", std::string("PHPSESSID=s1"), *Uri::parseAbsolute(server.url(path)),
                                             std::nullopt);
        return queueRequest(queue, absolute, request, RefType{});
    };
    // Awaiting this reply first means the connection is already open when /slow.php is queued.
    EXPECT_TRUE(awaitReply(ask("/first.php")).replyBody.ends_with("/first.php"));
    ReplyCell slow = ask("/slow.php");
    stopConnectionManager(queue);
    EXPECT_TRUE(awaitReply(slow).replyBody.ends_with("/slow.php"));
    ASSERT_TRUE(server.waitForEndedConnections(1, std::chrono::seconds(60)));
    EXPECT_EQ(server.connections().size(), 1u);

    // Queueing still returns a cell; the refusal comes out of awaitReply as an InternalError.
    ReplyCell late = ask("/late.php");
    EXPECT_THROW(awaitReply(late), InternalError);
    EXPECT_EQ(server.requests().size(), 2u);
}

// A session closed at once after it began: its manager stops while the
// connection it opens ahead is still being opened. That connection closes
// as soon as it is open, not after the idle limit.
TEST(ConnectionManagerStop, AConnectionStillOpeningWhenItStopsClosesOnceOpen) {
    testsupport::ScriptedServer server(
        [](const RecordedRequest& r) { return ScriptedReply::raw(replyWithLength(200, r.target)); });
    std::promise<void> opening, release;
    std::shared_future<void> released = release.get_future().share();
    ConnectionManagerOptions options;
    options.opener = [&opening, released](const std::string& url, std::chrono::milliseconds limit) {
        opening.set_value();
        released.wait();
        return openUpstream(url, limit);
    };
    RequestQueue queue = connectionManager(server.url("/"), options);
    opening.get_future().wait();
    stopConnectionManager(queue);
    release.set_value();
    ASSERT_TRUE(server.waitForEndedConnections(1, std::chrono::seconds(20)))
        << "the connection opened ahead outlived its stopped manager";
}

// Idle sessions are stopped while other threads still queue requests: every
// request queued before, during or after the stop gets its reply or the
// stop's failure, none waits for ever. Repeated with 4 to 12 writers, each
// racing the stop from its own thread.
TEST(ConnectionManagerStop, EveryRequestQueuedWhileItStopsIsAnswered) {
    testsupport::ScriptedServer server(
        [](const RecordedRequest& r) { return ScriptedReply::raw(replyWithLength(200, r.target)); });
    auto [absolute, request] =
        mkRequest("agent", std::nullopt, *Uri::parseAbsolute(server.url("/queued.php")), std::nullopt);
    for (int round = 0; round < 20; ++round) {
        const int writers = 4 + round % 9;
        SCOPED_TRACE("round " + std::to_string(round) + " with " + std::to_string(writers) + " writers");
        RequestQueue queue = connectionManager(server.url("/"));
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::vector<ReplyCell>> cells(static_cast<std::size_t>(writers));
        std::vector<std::thread> threads;
        for (auto& mine : cells)
            threads.emplace_back([&, &mine = mine] {
                ++ready;
                while (!go) std::this_thread::yield();
                for (int n = 0; n < 20; ++n) mine.push_back(queueRequest(queue, absolute, request, RefType{}));
            });
        while (ready < writers) std::this_thread::yield();
        go = true;
        stopConnectionManager(queue);
        for (auto& thread : threads) thread.join();
        for (const auto& mine : cells)
            for (const auto& cell : mine) {
                ASSERT_TRUE(eventuallyFilled(cell)) << "a request queued around the stop was never answered";
                HttpReplyType reply = *cell->tryRead();
                if (reply.index() == 1) continue;
                EXPECT_THROW(std::rethrow_exception(std::get<0>(reply)), InternalError);
            }
    }
}

}  // namespace
}  // namespace KoL
