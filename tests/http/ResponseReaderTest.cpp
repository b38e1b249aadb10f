/*
 * Plays scripted, byte-exact replies from a local server to the response reader and checks what it
 * makes of them. A test builds a request, starts a server that holds its replies, and lets one
 * helper write the request on a fresh connection and read one response back. A reply that cannot
 * be understood comes back as a failure value inside the result, while trouble with the stream
 * itself is raised as a StreamError, so the two are checked in different ways. One test uses an
 * in-memory connection to see the exact writes, and the last one talks to a real httplib server
 * over a single kept connection.
 */
#include "http/ResponseReader.h"

#include <gtest/gtest.h>

#include <thread>

#include "http/Network.h"
#include "http/RequestBuilding.h"
#include "http/StreamError.h"
#include "support/MemoryConnection.h"
#include "support/Process.h"
#include "support/ScriptedServer.h"

// The library's own warnings are not ours to fix.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <httplib.h>
#pragma GCC diagnostic pop

namespace KoL {
namespace {

using After = testsupport::ScriptedReply::After;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

// The URL must parse as an absolute one, because the parse result is dereferenced without a check.
HttpRequest requestFor(const std::string& url, HttpMethod method, std::string body = {}) {
    HttpRequest request;
    request.method = RequestMethod{method, {}};
    request.uri = *Uri::parseAbsolute(url);
    request.headers = {{"Host", request.uri.hostAndPort()}};
    // The size has to be taken here, before the body is moved into the request. An empty body gets
    // no Content-Length header at all.
    if (!body.empty()) request.headers.push_back({"Content-Length", std::to_string(body.size())});
    request.body = std::move(body);
    return request;
}

// Sends the request on a stream of its own and reads the response.
struct Exchange {
    // The result holds a failure at index 0 and the response at index 1, which is how the tests
    // take it apart with std::get. This first value only fills the member until the real result is
    // assigned.
    ResponseResult result = ConnectionFailure::closed();
    std::string printed;
    std::string nextLine;  // what the stream holds after the response
};

// Opens a connection for this one exchange and drops it on return, which lets a test wait for the
// server to see it end. Ask for the next line only when more bytes or the end of the stream will
// follow, since on an idle open connection the read would have nothing to return.
Exchange exchange(ScriptedServer& server, const HttpRequest& request, bool readNextLine = false) {
    auto stream = openTCPConnection(server.url());
    stream->connPut(requestHeadText(request));
    stream->connPut(request.body);
    stream->connFlush();
    // Capturing starts after the request is written, so the printed text is what reading the
    // response prints and nothing earlier.
    testsupport::StdoutCapture capture;
    Exchange done;
    // The body has already been written above, and the second true tells the reader so. Without
    // that, an interim reply would make it write the body again.
    done.result = readResponse(*stream, true, true, request);
    done.printed = capture.finish();
    if (readNextLine) done.nextLine = stream->readLine();
    return done;
}

// Answers request i with replies[i] (the last one for later requests).
ScriptedServer::Handler playing(std::vector<std::string> replies, After after = After::KeepOpen) {
    // The replies are captured by value because the handler runs long after this function has
    // returned.
    return [replies, after](const testsupport::RecordedRequest& r) {
        // The index is clamped: with two replies, requests 0, 1 and 2 get replies 0, 1 and 1. The
        // list must not be empty, or size() - 1 would wrap round to a huge number and the clamp
        // would do nothing.
        return ScriptedReply::raw(replies[std::min<std::size_t>(r.index, replies.size() - 1)], after);
    };
}

// Twenty-six bytes, which is the hexadecimal 1a that the first chunk of the chunked case
// announces.
const std::string letters = "abcdefghijklmnopqrstuvwxyz";

// One row of the table below: the replies to play and the single outcome they must lead to. A row
// that sets the failure text has its status and body ignored.
struct ReplyCase {
    const char* what;
    std::vector<std::string> replies;
    HttpMethod method;
    // The expected response, or the failure text when `failure` is set.
    int status;
    // The body after decoding, so chunk sizes, extensions and trailers are not part of it.
    std::string body;
    std::string failure = {};
    // Left empty on a connection that stays open, this also means that the test does not read on
    // after the response.
    std::string nextLine = {};
    // Close is needed when the body has neither a length nor chunks, because only the end of the
    // stream can then end it.
    After after = After::KeepOpen;
};

// Text placed behind a reply shows where the reader stopped. With a length of 5 and
// "hello\nafter\n" it takes "hello", so the next line is the bare line feed; in the chunked row it
// also consumes the trailer, so "after" comes next. The 417 rows need several replies because the
// reader sends the request again on the same connection, and the third reply of the "final" row
// would show up only after a second re-send.
TEST(ResponseReader, ReadsRepliesByTheirFraming) {
    // Some refused numbers are well formed: 1099511627776 is 2 to the power 40 and fits in 64
    // bits, yet it is rejected as a length, while the twenty hexadecimal digits of the absurd
    // chunk size do not fit at all. Where chunked coding and a Content-Length appear together, the
    // coding decides, so the 99 is not waited for. A head ends only at a line of "\r\n"; a lone
    // "\n" line is passed over.
    const ReplyCase cases[] = {
        {"chunked with an extension and a trailer",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a;name=value\r\n" + letters +
          "\r\n3\r\n123\r\n0\r\nX-Trailer: t\r\n\r\nafter\n"},
         HttpMethod::Get, 200, letters + "123", {}, "after\n"},
        {"chunked in capitals with blanks and a semicolon, beside a length",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding:  CHUNKED; \r\nContent-Length: 99\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
         HttpMethod::Get, 200, "ok"},
        {"Content-Length", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello\nafter\n"}, HttpMethod::Get, 200,
         "hello", {}, "\n"},
        {"Content-Length of 0", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nafter\n"}, HttpMethod::Get, 200, "", {},
         "after\n"},
        {"head lines ending in a bare line feed do not end the head",
         {"HTTP/1.1 200 OK\nContent-Length: 2\n\n\r\nok"}, HttpMethod::Get, 200, "ok"},
        {"end of stream", {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nall of\nit"}, HttpMethod::Get, 200, "all of\nit", {},
         {}, After::Close},
        {"100 then 200", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         HttpMethod::Post, 200, "ok"},
        {"204 with a length reads no body", {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nafter\n"},
         HttpMethod::Get, 204, "", {}, "after\n"},
        {"304 reads no body", {"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nafter\n"}, HttpMethod::Get, 304,
         "", {}, "after\n"},
        {"HEAD reads no body", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nafter\n"}, HttpMethod::Head, 200, "", {},
         "after\n"},
        {"417 makes one re-send",
         {"HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n",
          "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond"},
         HttpMethod::Post, 200, "second"},
        {"a second 417 is final",
         {"HTTP/1.1 417 Expectation Failed\r\nContent-Length: 4\r\n\r\nnope",
          "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 4\r\n\r\nnope",
          "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nre-sent!"},
         HttpMethod::Post, 417, "nope"},
        {"empty status line", {"\r\nHTTP/1.1 200 OK\r\n\r\n"}, HttpMethod::Get, 0, "",
         "ErrorParse \"parseResponseHead Response status line parse failure: \\r\\n\""},
        {"status line of one word", {"HTTP/1.1\r\n\r\n"}, HttpMethod::Get, 0, "",
         "ErrorParse \"parseResponseHead Response status line parse failure: HTTP/1.1\\r\\n\""},
        {"status 600", {"HTTP/1.1 600 Odd\r\n\r\n"}, HttpMethod::Get, 0, "",
         "ErrorParse \"Invalid response: Response code 600 not recognised\""},
        {"status not three digits", {"HTTP/1.1 20x Odd\r\n\r\n"}, HttpMethod::Get, 0, "",
         "ErrorParse \"Invalid response: Response code 20x not recognised\""},
        {"unknown transfer coding", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n"}, HttpMethod::Get, 0, "",
         "ErrorParse \"switchResponse Unknown Transfer-Encoding\""},
        {"two codings ending in chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"},
         HttpMethod::Get, 0, "", "ErrorParse \"switchResponse Unknown Transfer-Encoding\""},
        {"length with letters", {"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n"}, HttpMethod::Get, 0, "",
         "ErrorParse \"unrecognized content-length value 12abc\""},
        {"overflowing length", {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n"}, HttpMethod::Get, 0,
         "", "ErrorParse \"unrecognized content-length value 99999999999999999999\""},
        {"absurd length", {"HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nabc"}, HttpMethod::Get, 0, "",
         "ErrorParse \"unrecognized content-length value 1099511627776\""},
        {"absurd chunk size", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000000\r\n"},
         HttpMethod::Get, 0, "", "ErrorParse \"unrecognized chunk size 10000000000000000000\""},
        // A broken reply is never a page: the request fails (and the
        // connection with it) instead of yielding an empty or cut page.
        {"chunk size that is no number", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"},
         HttpMethod::Get, 0, "", "ErrorParse \"unrecognized chunk size zz\""},
        {"chunk longer than its size",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n"}, HttpMethod::Get, 0, "",
         "ErrorParse \"chunk longer than its size 3\""},
        {"stray bytes before the status line", {"junkHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         HttpMethod::Get, 0, "",
         "ErrorParse \"parseResponseHead Response status line parse failure: junkHTTP/1.1 200 OK\\r\\n\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(playing(c.replies, c.after));
        // The POST rows carry a body so that the 100 and 417 replies are met by a request that has
        // one. The server must exist first, since the URL contains its port.
        auto request = requestFor(server.url("/page"), c.method, c.method == HttpMethod::Post ? "x=1" : "");
        // In the Close row the further read meets the end of the stream and must give an empty
        // line rather than raise.
        auto done = exchange(server, request, !c.nextLine.empty() || c.after == After::Close);
        // Failure rows stop here, because the result then holds no response to look at.
        if (!c.failure.empty()) {
            ASSERT_TRUE(isFailure(done.result));
            EXPECT_EQ(std::get<0>(done.result).text(), c.failure);
            continue;
        }
        ASSERT_FALSE(isFailure(done.result)) << std::get<0>(done.result).text();
        const auto& response = std::get<1>(done.result);
        // The status is kept as three separate digits, so 3, 0, 4 is put together as 300 + 0 + 4 =
        // 304 for the comparison.
        EXPECT_EQ(response.code[0] * 100 + response.code[1] * 10 + response.code[2], c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(done.nextLine, c.nextLine);
        // Only a body read to the end of the stream prints the warning. The other successful rows
        // must print nothing at all.
        EXPECT_EQ(done.printed, c.after == After::Close ? "WARNING! No content-length header!\n" : "");
    }
}

// Header names come back in their usual capitals ("location" as "Location"), repeated headers stay
// separate and in order, and the trailer is not added to them. The Content-Length of 7 is kept in
// the list even though the chunked coding frames the body.
TEST(ResponseReader, KeepsTheHeadAsParsed) {
    ScriptedServer server(playing({"HTTP/1.1 302 Moved  For Good\r\nlocation: /a\r\nSet-Cookie: a=1\r\n"
                                   "X-Folded: one\r\n two\r\nset-cookie: b=2\r\nTransfer-Encoding: chunked\r\n"
                                   "Content-Length: 7\r\n\r\n0\r\nX-Trailer: dropped\r\n\r\n"}));
    auto done = exchange(server, requestFor(server.url("/"), HttpMethod::Get));
    ASSERT_FALSE(isFailure(done.result));
    const auto& response = std::get<1>(done.result);
    // The two blanks inside the reason come back as one, so the phrase is not kept byte for byte.
    EXPECT_EQ(response.reason, "Moved For Good");
    // In the folded header the carriage return, the line feed and the blank that starts the next
    // line come out as three blanks: "one   two".
    EXPECT_EQ(response.headers, (HttpHeaders{{"Location", "/a"},
                                             {"Set-Cookie", "a=1"},
                                             {"X-Folded", "one   two"},
                                             {"Set-Cookie", "b=2"},
                                             {"Transfer-Encoding", "chunked"},
                                             {"Content-Length", "7"}}));
}

TEST(ResponseReader, StreamFailuresAreRaised) {
    {
        // The connection closes in the middle of a header line, before the head is complete.
        ScriptedServer server(playing({"HTTP/1.1 200 OK\r\nContent-Len"}, After::Close));
        EXPECT_THROW(exchange(server, requestFor(server.url("/"), HttpMethod::Get)), StreamError);
    }
    {
        // A negative length is raised, unlike "12abc" or an overflowing length, which give a
        // failure value. The connection stays open here, so the exception comes from the number
        // and not from a closed stream.
        ScriptedServer server(playing({"HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\n"}));
        EXPECT_THROW(exchange(server, requestFor(server.url("/"), HttpMethod::Get)), StreamError);
    }
    // A body that the stream cuts short of its length ends the stream early.
    for (const char* cut : {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
                            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\nabc"}) {
        SCOPED_TRACE(cut);
        // Closing matters: both replies promise ten bytes (10, and a in hexadecimal) and deliver
        // three, and the reader learns of the shortfall only when the stream ends.
        ScriptedServer server(playing({cut}, After::Close));
        try {
            exchange(server, requestFor(server.url("/"), HttpMethod::Get));
            FAIL() << "a body cut short";
        } catch (const StreamError& e) {
            EXPECT_EQ(e.kind(), StreamError::Kind::EndOfStream);
        }
    }
    {
        ScriptedServer server([](const testsupport::RecordedRequest&) { return ScriptedReply::reset(); });
        try {
            exchange(server, requestFor(server.url("/"), HttpMethod::Get));
            FAIL() << "a reset connection";
        } catch (const StreamError& e) {
            // The kind keeps a reset apart from an orderly but early end, so callers can tell the
            // two cases from each other.
            EXPECT_EQ(e.kind(), StreamError::Kind::Reset);
        }
    }
}

TEST(ResponseReader, AnInterimReplyDoesNotSendTheBodyAgainOnceItWasSent) {
    // All three heads travel in one scripted reply, because the server answers once per request
    // and the client sends just one. Both the 100 and the 102 must be passed over to reach the
    // 200.
    ScriptedServer server(playing({"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}));
    auto request = requestFor(server.url("/"), HttpMethod::Post, "body=1");
    auto done = exchange(server, request);
    ASSERT_FALSE(isFailure(done.result));
    // The stream is gone: everything the client sent has been recorded.
    ASSERT_TRUE(server.waitForEndedConnections(1));
    auto connections = server.connections();
    ASSERT_EQ(connections.size(), 1u);
    // Comparing every received byte, rather than searching for the body, is what shows that it was
    // sent exactly once.
    EXPECT_EQ(connections[0].received, requestHeadText(request) + "body=1");
}

TEST(ResponseReader, AnInterimReplySendsABodyNotYetSentOnce) {
    // A memory connection supplies the input up front and records writes as events, so their
    // number and order can be checked without a socket.
    testsupport::MemoryConnection conn("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
                                       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto request = requestFor("http://game.example/x", HttpMethod::Post, "a=b");
    // The first head is taken off the connection here; the second 100 and the final 200 are left
    // for switchResponse to read.
    auto head = parseResponseHead(readHeaderLines(conn));
    // The false says that the body has not been sent yet, the opposite of what the other tests
    // pass.
    auto result = switchResponse(conn, true, false, head, request);
    ASSERT_FALSE(isFailure(result));
    EXPECT_EQ(std::get<1>(result).body, "ok");
    // The first 100 triggers the write and its flush. The second one must add no event, so the
    // reader has to remember that the body has gone out.
    EXPECT_EQ(conn.events, (std::vector<std::string>{"put a=b", "flush"}));
}

TEST(ResponseReader, TheReSendOn417IsTheWholeRequest) {
    // The single reply is repeated for the re-send, so the second 417 is the final answer and
    // counts as a response, not as a failure.
    ScriptedServer server(playing({"HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n"}));
    auto request = requestFor(server.url("/"), HttpMethod::Post, "x=1");
    auto done = exchange(server, request);
    ASSERT_FALSE(isFailure(done.result));
    // Wait until the server has recorded both requests before copying its list.
    ASSERT_TRUE(server.waitForRequests(2));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].raw, requests[1].raw);
    EXPECT_EQ(requests[1].body, "x=1");
}

// A request in origin form ("/path"), which this server wants; the reader
// under test does not care how the request was written.
HttpRequest originFormRequest(int port, const std::string& path) {
    HttpRequest request;
    // The path alone gives the URI no host or port, so the Host header below has to name the
    // server.
    request.uri = *Uri::parseReference(path);
    request.headers = {{"Host", "127.0.0.1:" + std::to_string(port)}};
    return request;
}

// A real HTTP server we did not write, on loopback.
class AgainstHttplib : public ::testing::Test {
protected:
    void SetUp() override {
        server.Get("/fixed", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("fixed body", "text/plain");
        });
        server.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            // The provider is called again and again with the offset reached so far: 0 gives ten
            // thousand a's, 10000 b's, 20000 c's, and 30000 ends the body.
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                if (offset < 30000) {
                    std::string piece(10000, static_cast<char>('a' + offset / 10000));
                    sink.write(piece.data(), piece.size());
                } else {
                    sink.done();
                }
                // Returning false would make httplib give up the transfer, so true is returned
                // after the last piece too.
                return true;
            });
        });
        // Binding before the thread starts makes the port known, and the socket ready for
        // connections, by the time a test body runs.
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    void TearDown() override {
        // Connections queue on the bound socket, so tests need not wait for
        // the loop; stopping does.
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The listening call returns only once the server is stopped, so joining first would wait
        // forever.
        server.stop();
        thread.join();
    }

    httplib::Server server;
    int port = 0;
    // It runs on the server member through this, so it must be joined before the fixture is
    // destroyed. A std::thread destroyed while still joinable ends the process.
    std::thread thread;
};

TEST_F(AgainstHttplib, KeepAliveCarriesSeveralExchangesAndChunkedBodiesAreJoined) {
    // One connection serves all four exchanges. Each response must be consumed to its last byte,
    // final chunk included, or the next read would start in the leftovers.
    auto stream = openTCPConnection("http://127.0.0.1:" + std::to_string(port) + "/");
    std::string expected = std::string(10000, 'a') + std::string(10000, 'b') + std::string(10000, 'c');
    for (const char* path : {"/fixed", "/chunked", "/fixed", "/chunked"}) {
        SCOPED_TRACE(path);
        auto request = originFormRequest(port, path);
        stream->connPut(requestHeadText(request));
        stream->connFlush();
        auto result = readResponse(*stream, true, true, request);
        ASSERT_FALSE(isFailure(result)) << std::get<0>(result).text();
        const auto& response = std::get<1>(result);
        EXPECT_EQ(response.code, (StatusCode{2, 0, 0}));
        // Compared inside EXPECT_TRUE so that a mismatch prints a size and not thirty thousand
        // characters.
        EXPECT_TRUE(response.body == (std::string(path) == "/fixed" ? "fixed body" : expected))
            << response.body.size() << " bytes";
    }
}

}  // namespace
}  // namespace KoL
