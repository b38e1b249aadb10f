/*
 * Feeds bytes to receiveHTTP and checks the request or failure it yields, and what it leaves in
 * the stream for the next call. The table cases write their input to one end of a socket pair and
 * read it from the other. The fixture at the end runs the real curl program against a one-shot
 * acceptor thread, to cover what an actual client sends. That thread stores its result in the
 * fixture and run joins it before returning, so a test may look at the request only after run.
 */
#include "http/RequestReader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "support/Process.h"
#include "support/Sockets.h"
#include "support/TempDir.h"

namespace KoL {
namespace {

using Fields = std::vector<std::string>;

Fields fieldTexts(const HttpHeaders& headers) {
    Fields texts;
    for (const auto& h : headers) texts.push_back(h.name + "=" + h.value);
    return texts;
}

// receiveHTTP on a stream whose browser sent the bytes and closed.
RequestResult receiveFrom(const std::string& bytes) {
    auto [ours, theirs] = testsupport::socketPair();
    // Nothing reads yet, so the bytes have to fit the socket buffers or the write could block for
    // good. The longest input in the table is about 80,000 bytes.
    testsupport::writeAll(theirs, bytes);
    ::shutdown(theirs, SHUT_WR);
    BrowserStream stream(ours);
    auto result = receiveHTTP(stream);
    ::close(theirs);
    return result;
}

struct RequestCase {
    const char* what;
    std::string bytes;
    // Expected request, or the failure text when `failure` is set.
    std::string method, uri;
    Fields fields;
    std::string body;
    std::string failure = {};
    // Zero stands where no status is expected; rows that break a size bound expect 413 for the
    // body and 431 for the head.
    int answerStatus = 0;  // for a failure: the status the browser is owed
};

// Some rows pin down readings that may surprise. In the continuation row a and b end up three
// blanks apart, as many as the CR, LF and tab between them, and the line without a colon
// disappears. 0x4 takes four body bytes and 0o5 five, while the field keeps its text as sent. The
// chunked row sums 3 and 2 to a Content-Length of 5, placed after the head's fields and before the
// trailer.
TEST(ReceiveHttp, ReadsRequestsAsTheBrowserSendsThem) {
    // The bounds are exact. Chunk sizes are hexadecimal, so 4000001 is 67108865, one byte over 64
    // MiB. In the row just inside the head bound, 5 characters come before the run of letters, 11
    // follow it on the line including CR LF, and the empty line adds 2; these 18 and the 65518
    // letters make 65536, which is still accepted.
    const RequestCase cases[] = {
        {"plain GET", "GET /fight.php?action=attack HTTP/1.1\r\nHost: kol\r\n\r\n", "GET", "/fight.php?action=attack",
         {"Host=kol"}, ""},
        {"leading empty lines", "\r\n\n\r\nPOST /x HTTP/1.1\r\n\r\n", "POST", "/x", {}, ""},
        {"HTTP/1.0 gives X-HTTP-Version first", "GET / HTTP/1.0\r\nUser-Agent: b\r\n\r\n", "GET", "/",
         {"X-HTTP-Version=HTTP/1.0", "User-Agent=b"}, ""},
        {"brackets in the target", "GET /choice.php?opt[1]=2 HTTP/1.1\r\n\r\n", "GET", "/choice.php?opt%5B1%5D=2", {},
         ""},
        {"lower-case method stays custom", "get / HTTP/1.1\r\n\r\n", "get", "/", {}, ""},
        {"two slashes make an authority", "GET //x HTTP/1.1\r\n\r\n", "GET", "//x", {}, ""},
        {"standard names ignore case, others keep blanks",
         "GET / HTTP/1.1\r\ncontent-length: 3\r\nHost : v\r\n\r\nabcXYZ",
         "GET", "/", {"Content-Length=3", "Host =v"}, "abc"},
        {"continuation lines join the field before",
         "GET / HTTP/1.1\r\nX-Long: a\r\n\tb\r\nNoColonHere\r\n\r\n", "GET", "/", {"X-Long=a   b"}, ""},
        {"chunked body gains Content-Length before its trailer",
         "POST /c HTTP/1.1\r\nTransfer-Encoding: Chunked \r\n\r\n"
         "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n",
         "POST", "/c", {"Transfer-Encoding=Chunked", "Content-Length=5", "X-Trailer=t"}, "abcde"},
        {"Content-Length read like an integer literal", "POST / HTTP/1.1\r\nContent-Length: 0x4\r\n\r\nabcdef", "POST",
         "/", {"Content-Length=0x4"}, "abcd"},
        {"octal and text after the number", "POST / HTTP/1.1\r\nContent-Length: 0o5 bytes\r\n\r\nabcdef", "POST", "/",
         {"Content-Length=0o5 bytes"}, "abcde"},
        {"no length means no body", "POST / HTTP/1.1\r\n\r\nignored bytes", "POST", "/", {}, ""},
        {"nothing sent", "", "", "", {}, "", "ErrorClosed"},
        {"only empty lines", "\r\n\r\n", "", "", {}, "", "ErrorClosed"},
        {"one word", "GARBAGE\r\n\r\n", "", "", {}, "",
         "ErrorParse \"parseRequestHead Request command line parse failure: GARBAGE\\r\\n\""},
        {"unparsable target", "GET /a<b> HTTP/1.1\r\n\r\n", "", "", {}, "",
         "ErrorParse \"parseRequestHead Request command line parse failure: GET /a<b> HTTP/1.1\\r\\n\""},
        {"unknown transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "", "", {}, "",
         "ErrorParse \"receiveHTTP Unknown Transfer-Encoding\""},
        {"unreadable length", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "", "", {}, "",
         "ErrorParse \"unrecognized Content-Length value abc\""},
        // Requests cut off by the end of the stream are never taken.
        {"body shorter than its length", "POST / HTTP/1.1\r\nContent-Length: 20\r\n\r\nwhich=1&quant", "", "", {}, "",
         "ErrorClosed"},
        {"chunked body without its last chunk",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n", "", "", {}, "", "ErrorClosed"},
        {"chunk cut short", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "", "", {}, "",
         "ErrorClosed"},
        {"head without its empty line", "GET / HTTP/1.1\r\nHost: localhost\r\n", "", "", {}, "", "ErrorClosed"},
        {"chunk size that is no number", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "", "", {}, "",
         "ErrorParse \"unrecognized chunk size zz\""},
        {"chunk longer than its size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
         "", "", {}, "", "ErrorParse \"receiveHTTP chunk longer than its size 2\""},
        // Bounds: the head at 64 KiB, the body at 64 MiB.
        {"overflowing length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", "", "", {}, "",
         "ErrorParse \"receiveHTTP request body larger than 67108864 bytes\"", 413},
        {"length above the bound", "POST / HTTP/1.1\r\nContent-Length: 67108865\r\n\r\nabc", "", "", {}, "",
         "ErrorParse \"receiveHTTP request body larger than 67108864 bytes\"", 413},
        {"chunks above the bound", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4000001\r\n", "", "", {},
         "", "ErrorParse \"receiveHTTP request body larger than 67108864 bytes\"", 413},
        {"absurd chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffffff\r\n", "", "",
         {}, "", "ErrorParse \"receiveHTTP request body larger than 67108864 bytes\"", 413},
        {"request line above the head bound", "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n\r\n", "", "", {}, "",
         "ErrorParse \"receiveHTTP request head larger than 65536 bytes\"", 431},
        {"header lines above the head bound",
         "GET / HTTP/1.1\r\n" + std::string(40000, 'h') + ": 1\r\n" + std::string(40000, 'i') + ": 2\r\n\r\n", "", "",
         {}, "", "ErrorParse \"receiveHTTP request head larger than 65536 bytes\"", 431},
        {"head just inside the bound", "GET /" + std::string(65536 - 18, 'a') + " HTTP/1.1\r\n\r\n", "GET",
         "/" + std::string(65536 - 18, 'a'), {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = receiveFrom(c.bytes);
        if (!c.failure.empty()) {
            ASSERT_TRUE(isFailure(result));
            EXPECT_EQ(std::get<0>(result).text(), c.failure);
            EXPECT_EQ(std::get<0>(result).answerStatus, c.answerStatus);
            // The variant holds no request in this case, so the row must not go on to the checks
            // below.
            continue;
        }
        ASSERT_FALSE(isFailure(result)) << std::get<0>(result).text();
        const auto& request = std::get<1>(result);
        EXPECT_EQ(request.method.word(), c.method);
        EXPECT_EQ(request.uri.toString(), c.uri);
        EXPECT_EQ(fieldTexts(request.headers), c.fields);
        EXPECT_EQ(request.body, c.body);
    }
}

TEST(ReceiveHttp, ANegativeLengthFailsTheRead) {
    auto result = receiveFrom("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nabc");
    ASSERT_TRUE(isFailure(result));
    // -5 reads as a number, so this is not the parse failure that abc gives; the kind is compared
    // and the text is left open.
    EXPECT_EQ(std::get<0>(result).kind, ConnectionFailure::Kind::Misc);
}

TEST(ReceiveHttp, ReadsOnlyItsRequestFromTheStream) {
    auto [ours, theirs] = testsupport::socketPair();
    // The second request follows the two body bytes without a gap, and the writing end stays open.
    // Bytes read ahead for the first request must therefore remain in the stream for the second,
    // and neither call may wait for the end of input.
    testsupport::writeAll(theirs, "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nokGET /b HTTP/1.1\r\n\r\n");
    BrowserStream stream(ours);
    auto first = receiveHTTP(stream);
    auto second = receiveHTTP(stream);
    ASSERT_FALSE(isFailure(first));
    ASSERT_FALSE(isFailure(second));
    EXPECT_EQ(std::get<1>(first).body, "ok");
    EXPECT_EQ(std::get<1>(second).uri.toString(), "/b");
    ::close(theirs);
}

TEST(ParseRequestHead, NoLinesOrAnEmptyFirstLineIsAClosedConnection) {
    EXPECT_EQ(std::get<0>(parseRequestHead({})), ConnectionFailure::closed());
    EXPECT_EQ(std::get<0>(parseRequestHead({"", "Host: x\r\n"})), ConnectionFailure::closed());
    // Words after the version are ignored, and the bare CR LF ends the head without making a
    // field.
    auto head = parseRequestHead({"CONNECT host:443 HTTP/1.1 extra words\r\n", "\r\n"});
    ASSERT_FALSE(isFailure(head));
    EXPECT_EQ(std::get<1>(head).method.kind, HttpMethod::Connect);
    EXPECT_TRUE(std::get<1>(head).headers.empty());
}

// A one-connection acceptor built on receiveHTTP: it reads the request,
// answers with a fixed page and closes gracefully.
class CurlAgainstReceiveHttp : public ::testing::Test {
protected:
    testsupport::ProcessResult run(std::vector<std::string> curlArguments) {
        testsupport::LoopbackListener listener;
        std::thread acceptor([&] {
            BrowserStream stream(listener.acceptOne());
            received = receiveHTTP(stream);
            // The answer has no Content-Length, so curl takes the body to end where the connection
            // does; closing the stream is what tells it that the page is complete.
            HttpResponse answer{{2, 0, 0}, "", {{"Content-Type", "text/plain"}, {"x-custom", "1"}}, "done"};
            writeResponse(stream, answer);
            closeStream(stream);
        });
        // An empty Expect: removes the field with which curl asks for a 100 Continue before larger
        // uploads. The acceptor sends no interim reply, so curl would otherwise pause before the
        // body.
        std::vector<std::string> argv = {"curl", "-s", "-S", "-H", "Expect:"};
        // "URL" at the start of an argument stands for the acceptor's origin.
        std::string origin = "http://127.0.0.1:" + std::to_string(listener.port());
        // rfind with position 0 matches at the start alone: URL/form.php becomes the origin
        // followed by /form.php, and an option such as --data passes unchanged.
        for (auto& a : curlArguments) argv.push_back(a.rfind("URL", 0) == 0 ? origin + a.substr(3) : a);
        auto result = testsupport::runProcess(argv);
        // The join makes the thread's write to received visible here, and it has to come before
        // the listener that the thread refers to goes away.
        acceptor.join();
        return result;
    }

    const HttpRequest& request() {
        // Logs the reason first, because std::get<1> throws on a failure and ends the test.
        EXPECT_FALSE(isFailure(received)) << std::get<0>(received).text();
        return std::get<1>(received);
    }

    // Starts as a failure, so a run that stored nothing cannot look like a received request.
    RequestResult received = ConnectionFailure::closed();
    testsupport::TempDir dir;
};

TEST_F(CurlAgainstReceiveHttp, FormPostArrivesWithItsBodyAndTheAnswerEndsWithTheConnection) {
    auto result = run({"-i", "--data", "a=1&b=x%26y", "URL/form.php"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, "HTTP/1.1 200 \r\nContent-Type: text/plain\r\nx-custom: 1\r\n\r\ndone");
    EXPECT_EQ(request().method.kind, HttpMethod::Post);
    EXPECT_EQ(request().body, "a=1&b=x%26y");
    EXPECT_EQ(findHeader(request().headers, "Content-Length"), "11");
    EXPECT_EQ(findHeader(request().headers, "Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(CurlAgainstReceiveHttp, ChunkedUploadIsJoined) {
    // At 100003 bytes the body is larger than the 65536-byte head bound, which must not apply to
    // it, and the marker at its end would go missing if the last chunk were lost.
    std::string body(100000, 'q');
    body += "end";
    // The temporary stream is destroyed at the end of the statement, which flushes the file before
    // curl opens it.
    std::ofstream(dir.file("upload")) << body;
    auto result = run({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + dir.file("upload"), "URL"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, "done");
    EXPECT_EQ(request().body, body);
    EXPECT_EQ(request().headers.back(), (HttpHeader{"Content-Length", std::to_string(body.size())}));
}

TEST_F(CurlAgainstReceiveHttp, Http10RequestCarriesItsVersion) {
    auto result = run({"--http1.0", "URL"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(request().headers.front(), (HttpHeader{"X-HTTP-Version", "HTTP/1.0"}));
}

TEST_F(CurlAgainstReceiveHttp, DoubleSlashPathIsAReferenceWithAnAuthority) {
    // --path-as-is has curl send the path as written, and the target reaches the reader as //x.
    // Two leading slashes introduce an authority, which makes x the host and leaves no path.
    auto result = run({"--path-as-is", "URL//x"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    ASSERT_TRUE(request().uri.authority.has_value());
    EXPECT_EQ(request().uri.authority->host, "x");
    EXPECT_EQ(request().uri.toString(), "//x");
}

}  // namespace
}  // namespace KoL
