// Stopping the connection manager of a session that is closed: the requests
// it already holds are answered, then its connection closes; nothing queued
// later waits for ever.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace KoL
