#include "http/BrowserStream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "http/RequestReader.h"
#include "support/Process.h"
#include "support/Sockets.h"
#include "support/TempDir.h"

namespace KoL {
namespace {

// What the browser receives for the answer, up to the end of the connection.
std::string answerBytes(const HttpResponse& response) {
    auto [ours, theirs] = testsupport::socketPair();
    std::string bytes;
    // The browser reads to the end of the answer, then closes its side;
    // closing waits for that.
    std::thread browser([&, theirs = theirs] {
        bytes = testsupport::readAll(theirs);
        ::close(theirs);
    });
    BrowserStream stream(ours);
    writeResponse(stream, response);
    closeStream(stream);
    browser.join();
    return bytes;
}

TEST(WriteResponse, WritesTheHeadExactlyAndAddsNothing) {
    EXPECT_EQ(answerBytes(HttpResponse{{3, 0, 2}, "", {}, "moved"}), "HTTP/1.1 302 \r\n\r\nmoved");
    EXPECT_EQ(
        answerBytes(HttpResponse{{2, 0, 0}, "", {{"set-cookie", "a=1"}, {"Location", "x"}, {"Set-Cookie", "b=2"}}, ""}),
        "HTTP/1.1 200 \r\nset-cookie: a=1\r\nLocation: x\r\nSet-Cookie: b=2\r\n\r\n");
    std::string binary("\0\xff\r\n", 4);
    EXPECT_EQ(answerBytes(HttpResponse{{5, 0, 3}, "Busy", {}, binary}), "HTTP/1.1 503 Busy\r\n\r\n" + binary);
}

TEST(BrowserStreamFailures, AreValuesAndClosingTwiceDoesNothing) {
    auto [ours, theirs] = testsupport::socketPair();
    BrowserStream stream(ours);
    ::close(theirs);
    auto line = stream.readLine();
    ASSERT_FALSE(isFailure(line));
    EXPECT_EQ(std::get<1>(line), "");  // the end of the stream
    auto block = stream.readBlock(-1);
    ASSERT_TRUE(isFailure(block));
    EXPECT_EQ(std::get<0>(block).kind, ConnectionFailure::Kind::Misc);
    auto written = stream.write("x");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->kind, ConnectionFailure::Kind::Reset);
    closeStream(stream);
    closeStream(stream);
    EXPECT_TRUE(stream.write("y").has_value());
}

// The answer goes out while the browser is still sending a body that is
// never read: a graceful close lets the browser read the whole answer
// instead of seeing the connection reset.
TEST(CloseStream, ABrowserStillSendingReadsTheWholeAnswer) {
    testsupport::TempDir dir;
    std::ofstream(dir.file("upload")) << std::string(4 << 20, 'u');
    std::string page(200000, 'p');
    testsupport::LoopbackListener listener;
    std::thread acceptor([&] {
        BrowserStream stream(listener.acceptOne());
        auto request = receiveHTTP(stream);  // fails: the coding is unknown, the body stays unread
        EXPECT_TRUE(isFailure(request));
        writeResponse(stream, HttpResponse{{5, 0, 0}, "", {{"Content-Type", "text/plain"}}, page});
        closeStream(stream);
    });
    auto result = testsupport::runProcess({"curl", "-s", "-S", "-H", "Expect:", "-H", "Transfer-Encoding: gzip",
                                           "--data-binary", "@" + dir.file("upload"), listener.url("/upload")});
    acceptor.join();
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, page);
}

}  // namespace
}  // namespace KoL
