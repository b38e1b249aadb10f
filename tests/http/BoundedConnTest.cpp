/*
 * Checks that a reply can be read under a limit on its total size. Replies that fit must come out
 * just as without a limit, and larger ones must throw a StreamError, whichever way their length is
 * given. Replies come from memory, so no network is involved.
 */
#include "http/BoundedConn.h"

#include <gtest/gtest.h>

#include "http/RequestBuilding.h"
#include "http/StreamError.h"
#include "support/MemoryConnection.h"

namespace KoL {
namespace {

using testsupport::MemoryConnection;

// The request is the second part of what mkRequest returns; reading a reply needs it along with
// the connection.
const HttpRequest getRequest = mkRequest("agent", std::nullopt, *Uri::parseAbsolute("http://h/x"), std::nullopt).second;

// The last line break ends the head, so each field passed in must bring its own.
std::string head(const std::string& fields) { return "HTTP/1.1 200 OK\r\n" + fields + "\r\n"; }

// Whether reading the reply through the bound fails with its message.
bool overBudget(const std::string& reply, std::int64_t limit) {
    MemoryConnection conn(reply);
    try {
        readResponseWithin(conn, limit, getRequest);
    } catch (const StreamError& e) {
        // The message is compared in full, so a StreamError for another reason does not count as
        // over the limit.
        return std::string(e.what()) == "reply larger than " + std::to_string(limit) + " bytes";
    }
    return false;
}

TEST(BoundedConn, AReplyWithinTheLimitReadsAsWithoutIt) {
    const std::string replies[] = {
        head("Content-Length: 5\r\n") + "hello",
        head("Transfer-Encoding: chunked\r\n") + "2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n",
        head("") + "hello",
    };
    for (const std::string& reply : replies) {
        MemoryConnection bounded(reply), plain(reply);
        // The limit is the size of the whole reply, head and framing included, so it also shows
        // that reaching the limit exactly is allowed.
        auto limited = readResponseWithin(bounded, static_cast<std::int64_t>(reply.size()), getRequest);
        ASSERT_FALSE(isFailure(limited)) << reply;
        auto unlimited = readResponseWithin(plain, std::nullopt, getRequest);
        EXPECT_EQ(std::get<1>(limited).body, "hello") << reply;
        EXPECT_EQ(std::get<1>(limited).body, std::get<1>(unlimited).body) << reply;
        EXPECT_EQ(std::get<1>(limited).headers.size(), std::get<1>(unlimited).headers.size()) << reply;
    }
}

TEST(BoundedConn, EveryWayOfSendingTooMuchFails) {
    const std::int64_t limit = 100;
    std::string big(200, 'x');
    struct Case {
        const char* what;
        std::string reply;
    };
    // The declared length case sends only 50 bytes, so it must fail on the announced number and
    // not on what arrived. In the chunks case, head and first size line take 51 bytes; the first
    // chunk of 64 (hexadecimal 40) already goes past 100.
    const Case cases[] = {
        {"a head line without end", "HTTP/1.1 200 OK\r\nX-Long: " + big},
        {"a declared length", head("Content-Length: 1000000000\r\n") + "abc"},
        {"a body up to the end of the stream", head("") + big},
        {"chunks", head("Transfer-Encoding: chunked\r\n") + "40\r\n" + std::string(64, 'a') + "\r\n40\r\n" +
                       std::string(64, 'b') + "\r\n0\r\n\r\n"},
        {"a chunk size line without end", head("Transfer-Encoding: chunked\r\n") + big},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(overBudget(c.reply, limit)) << c.what;
    // This reply has 41 bytes, which shows that the helper does not report every reply as too
    // large.
    EXPECT_FALSE(overBudget(head("Content-Length: 3\r\n") + "abc", limit));
}

}  // namespace
}  // namespace KoL
