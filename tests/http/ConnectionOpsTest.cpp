/*
 * Checks the buffered reads and writes of two kinds of connection: SocketStream over a local
 * socket pair, and SslConnection over TLS to a scripted server. The socket tests mostly write the
 * peer's bytes before reading, so one thread is enough and the end of the stream is where the test
 * put it. The TLS tests go through connect(), which sends one request to make the server answer
 * with chosen records. They then look into record(), where readBuffer holds bytes received but not
 * handed out and pendingOutput holds chunks not yet flushed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "http/Network.h"
#include "http/SocketStream.h"
#include "http/SslConn.h"
#include "http/StreamError.h"
#include "support/ScriptedServer.h"
#include "support/Sockets.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

namespace KoL {
namespace {

using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

// A socket stream whose peer has written the bytes and closed its side.
struct FedStream {
    // The bytes wait in the kernel's buffer after the peer has closed, so the stream reads all of
    // them and then meets the end. Nothing reads while they are written, so keep the input small
    // enough for that buffer.
    explicit FedStream(const std::string& bytes) {
        auto [ours, theirs] = testsupport::socketPair();
        testsupport::writeAll(theirs, bytes);
        ::close(theirs);
        stream = std::make_unique<SocketStream>(ours);
    }
    std::unique_ptr<SocketStream> stream;
};

TEST(SocketStreamOps, LinesKeepTheirCarriageReturnAndTheLastOneGainsALineFeed) {
    FedStream fed("one\r\ntwo\nthree");
    EXPECT_EQ(fed.stream->connGetLine(), "one\r\n");
    EXPECT_EQ(fed.stream->connGetLine(), "two\n");
    // The peer sent "three" without a line feed, so a caller cannot tell from the result whether
    // the last line was complete.
    EXPECT_EQ(fed.stream->connGetLine(), "three\n");
    try {
        fed.stream->connGetLine();
        FAIL() << "a line past the end of the stream";
    } catch (const StreamError& e) {
        EXPECT_EQ(e.kind(), StreamError::Kind::EndOfStream);
    }
}

TEST(SocketStreamOps, BlocksAreShortAtTheEndAndNegativeCountsFail) {
    FedStream fed("abcdefgh");
    // A count of zero consumes nothing: the next block still starts at "a".
    EXPECT_EQ(fed.stream->connGetBlock(0), "");
    EXPECT_EQ(fed.stream->connGetBlock(3), "abc");
    // The failed call takes no bytes either, as the next block goes on with "d".
    EXPECT_THROW(fed.stream->connGetBlock(-1), StreamError);
    // A large count allocates nothing up front and returns what is left.
    EXPECT_EQ(fed.stream->connGetBlock(std::int64_t{1} << 40), "defgh");
    // At the end a block is empty, where connGetLine would throw EndOfStream.
    EXPECT_EQ(fed.stream->connGetBlock(4), "");
}

TEST(SocketStreamOps, ContentsAreReadToTheEndAndTheStreamIsClosedAfterwards) {
    // The peer shuts down only its sending side below. That gives connGetContents its end, while
    // theirs stays open to observe the stream being closed.
    auto [ours, theirs] = testsupport::socketPair();
    SocketStream stream(ours);
    testsupport::writeAll(theirs, "head\nrest of it");
    ::shutdown(theirs, SHUT_WR);
    EXPECT_EQ(stream.connGetLine(), "head\n");
    EXPECT_EQ(stream.connGetContents(), "rest of it");
    EXPECT_TRUE(stream.isClosed());
    // The peer sees the end of the stream: its read returns nothing more.
    EXPECT_EQ(testsupport::readAll(theirs), "");
    ::close(theirs);
}

TEST(SocketStreamOps, PutIsBufferedUntilFlush) {
    auto [ours, theirs] = testsupport::socketPair();
    SocketStream stream(ours);
    stream.connPut("GET / HTTP/1.1\r\n");
    stream.connPut("\r\n");
    char probe;
    // MSG_DONTWAIT makes the empty socket answer -1 at once; a blocking recv would hang, since
    // nothing has been sent.
    EXPECT_EQ(::recv(theirs, &probe, 1, MSG_DONTWAIT), -1);
    stream.connFlush();
    // readAll reads to the end of the stream, so without this close it would wait forever.
    stream.close();
    EXPECT_EQ(testsupport::readAll(theirs), "GET / HTTP/1.1\r\n\r\n");
    ::close(theirs);
}

// Runs in a child process with the default SIGPIPE action: a send without
// MSG_NOSIGNAL would kill it.
[[noreturn]] void writeToClosedPeer() {
    // An ignored SIGPIPE can be inherited from the parent process and would hide a missing
    // MSG_NOSIGNAL.
    signal(SIGPIPE, SIG_DFL);
    auto sockets = testsupport::socketPair();
    ::close(sockets.second);
    SocketStream stream(sockets.first);
    stream.connPut("x");
    try {
        stream.connFlush();
    } catch (const StreamError& e) {
        // Exit codes: 0 for a reset, 2 for another kind of StreamError, 3 below for a flush that
        // did not fail. A death by SIGPIPE is no normal exit and matches none of them.
        std::exit(e.kind() == StreamError::Kind::Reset ? 0 : 2);
    }
    std::exit(3);
}

TEST(SocketStreamOps, WritingToAPeerThatWentAwayFailsWithoutSigpipe) {
    EXPECT_EXIT(writeToClosedPeer(), ::testing::ExitedWithCode(0), "");
}

// The reader of a connection waits here for a reply or for word from the
// threads that hand it requests: neither may be missed, and bytes already
// taken off the socket but not yet read count as input.
TEST(SocketStreamOps, AWaitForInputEndsAtInputAtItsEndOrAtAWakeRaisedBeforeOrDuringIt) {
    using namespace std::chrono_literals;
    auto [ours, theirs] = testsupport::socketPair();
    SocketStream stream(ours);
    SocketWake wake;
    ASSERT_TRUE(wake.usable());

    // False stands for a time-out as well as for a wake; true means there is input, or the end, to
    // read.
    EXPECT_FALSE(stream.awaitInputOrWake(wake, 20ms)) << "nothing happened";

    wake.raise();
    wake.raise();
    EXPECT_FALSE(stream.awaitInputOrWake(wake, 60s)) << "a raise before the wait";
    // The pause gives the main thread time to enter its wait before the raise comes.
    std::thread raiser([&] {
        std::this_thread::sleep_for(50ms);
        wake.raise();
    });
    EXPECT_FALSE(stream.awaitInputOrWake(wake, 60s)) << "a raise during the wait";
    raiser.join();

    // Both lines go out in one write, so reading "one" can bring "two" into the stream's own
    // buffer. A wait that looked only at the socket would then miss it.
    testsupport::writeAll(theirs, "one\ntwo\n");
    EXPECT_TRUE(stream.awaitInputOrWake(wake, 60s));
    EXPECT_EQ(stream.connGetLine(), "one\n");
    EXPECT_TRUE(stream.awaitInputOrWake(wake, 60s)) << "a line taken off the socket, not yet read";
    EXPECT_EQ(stream.connGetLine(), "two\n");

    ::close(theirs);
    // The end counts as input, so that the caller goes on to read and learns of it.
    EXPECT_TRUE(stream.awaitInputOrWake(wake, 60s)) << "the peer's end";
}

TEST(SocketStreamOps, NewSocketsHaveKeepAlive) {
    int socket = newTcpSocket();
    int value = 0;
    socklen_t length = sizeof value;
    ASSERT_EQ(getsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &value, &length), 0);
    EXPECT_EQ(value, 1);
    ::close(socket);
}

// TLS connections to a stand-in server on a free port; the handler answers
// the first request with the scripted records.
class SslConnectionOps : public ::testing::Test {
protected:
    // Each call starts a new server in server_ and drops the one before. The variable naming the
    // certificate file must be set before the handshake, which checks the server against it.
    std::unique_ptr<SslConnection> connect(std::vector<std::string> records,
                                           ScriptedReply::After after = ScriptedReply::After::KeepOpen) {
        auto& certificates = testsupport::TestCertificates::shared();
        if (!caFile_) caFile_ = std::make_unique<testsupport::ScopedEnv>("SSL_CERT_FILE", certificates.caFile().c_str());
        testsupport::ServerOptions options;
        options.tls =
            testsupport::TlsServerConfig{certificates.localhost.certificateFile, certificates.localhost.keyFile};
        // The handler runs after connect() may have returned, so it holds copies of records and
        // after.
        server_ = std::make_unique<ScriptedServer>(
            [records, after](const testsupport::RecordedRequest&) { return ScriptedReply::pieced(records, after); },
            options);
        int socket = testsupport::connectToLoopback(server_->port());
        auto conn = std::make_unique<SslConnection>(TlsSession::connect(socket, "localhost"));
        // The server replies only to a request; without this flush the first read would find
        // nothing to wait for.
        conn->connPut("GET / HTTP/1.1\r\n\r\n");
        conn->connFlush();
        return conn;
    }

    // Declared before server_, so it outlives the server when the fixture is destroyed.
    std::unique_ptr<testsupport::ScopedEnv> caFile_;
    std::unique_ptr<ScriptedServer> server_;
};

TEST_F(SslConnectionOps, ALineSplitAcrossRecordsComesWholeAndTheRestStaysForTheNextRead) {
    // The first line ends inside the second record, "rest" gets its line feed from the third, and
    // "more" is left for the block.
    auto conn = connect({"HTTP/1.1 2", "00 OK\r\nrest", "\nmore"});
    EXPECT_EQ(conn->connGetLine(), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(conn->connGetLine(), "rest\n");
    EXPECT_EQ(conn->connGetBlock(4), "more");
}

TEST_F(SslConnectionOps, ABlockCollectsSeveralRecordsAndKeepsTheRemainder) {
    auto conn = connect({"abc", "defg", "hijk"});
    EXPECT_EQ(conn->connGetBlock(0), "");
    // Nine bytes are "abc", "defg" and two of "hijk", which leaves "jk" buffered.
    EXPECT_EQ(conn->connGetBlock(9), "abcdefghi");
    EXPECT_EQ(conn->record().readBuffer, "jk");
    EXPECT_EQ(conn->connGetBlock(2), "jk");
}

TEST_F(SslConnectionOps, PendingChunksLeaveInOneSendAndAnEmptyFlushSendsNothing) {
    auto conn = connect({"ok\n"});
    // Having the reply proves that the server took the first request, so what follows cannot merge
    // with it into one piece.
    ASSERT_EQ(conn->connGetLine(), "ok\n");
    conn->connPut("first ");
    conn->connPut("second\r\n\r\n");
    EXPECT_EQ(conn->record().pendingOutput, (std::vector<std::string>{"first ", "second\r\n\r\n"}));
    conn->connFlush();
    conn->connFlush();
    EXPECT_TRUE(conn->record().pendingOutput.empty());
    conn.reset();  // the session goes: the server sees the end
    ASSERT_TRUE(server_->waitForEndedConnections(1));
    auto pieces = server_->connections().at(0).receivedPieces;
    ASSERT_EQ(pieces.size(), 2u);  // the request of connect(), then one record
    EXPECT_EQ(pieces[1], "first second\r\n\r\n");
}

TEST_F(SslConnectionOps, FailedReadsLeaveTheRecordAsItWas) {
    auto conn = connect({"ab\ncd"}, ScriptedReply::After::Cut);
    EXPECT_EQ(conn->connGetLine(), "ab\n");
    // "cd" has no line feed and the stream was cut off, so it is not passed off as a last line.
    EXPECT_THROW(conn->connGetLine(), StreamError);
    EXPECT_EQ(conn->record().readBuffer, "cd");
    EXPECT_THROW(conn->connGetBlock(5), StreamError);
    EXPECT_EQ(conn->record().readBuffer, "cd");
    // The buffer alone can fill this block, so the broken connection does not matter.
    EXPECT_EQ(conn->connGetBlock(2), "cd");
}

TEST_F(SslConnectionOps, ANegativeCountFailsWithoutReading) {
    auto conn = connect({"xy"});
    EXPECT_THROW(conn->connGetBlock(-1), StreamError);
    EXPECT_EQ(conn->connGetBlock(2), "xy");
}

// The stream's end is the server's close-notify: only there may a block
// come short or the contents end.
TEST_F(SslConnectionOps, TheStreamEndsAtTheCloseNotifyAndACutOffStreamFails) {
    auto conn = connect({"ab", "cd"}, ScriptedReply::After::Close);
    EXPECT_EQ(conn->connGetBlock(1), "a");
    EXPECT_EQ(conn->connGetContents(), "bcd");
    // After the close-notify a further block is empty and does not throw.
    EXPECT_EQ(conn->connGetBlock(3), "");

    conn = connect({"ab", "cd"}, ScriptedReply::After::Close);
    EXPECT_EQ(conn->connGetBlock(9), "abcd");

    conn = connect({"ab", "cd"}, ScriptedReply::After::Cut);
    EXPECT_EQ(conn->connGetBlock(1), "a");
    EXPECT_THROW(conn->connGetContents(), StreamError);
    // The buffer is as it was before the failed call: it holds "b", without the "cd" of the second
    // record.
    EXPECT_EQ(conn->record().readBuffer, "b");
}

}  // namespace
}  // namespace KoL
