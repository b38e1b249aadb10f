#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "kol/ConnectionManager.h"
#include "base/Exceptions.h"
#include "base/Util.h"
#include "proxy/ConnectionHandler.h"
#include "proxy/ProxyFixture.h"
#include "proxy/Response.h"
#include "support/Process.h"
#include "support/Sockets.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using proxytest::eventually;
using testsupport::ScopedEnv;

const std::string plainHead =
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "Cache-Control: no-cache\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "\r\n";

// One browser connection to handleConnection over a socket pair: the test
// writes the request, takes the job the handler queued (if any), answers
// it and reads what the browser receives.
class BrowserConnection {
public:
    // The handler's thread starts before the request is written, so it is there to read while the
    // test writes. It holds its own copies of the inputs and of the server end.
    BrowserConnection(const ConnectionInputs& inputs, const std::string& request) {
        auto [client, server] = testsupport::socketPair();
        client_ = client;
        thread_ = std::thread([inputs, server = server] {
            KoL::BrowserStream stream(server);
            handleConnection(inputs, stream);
            // Closing the server end is what gives readAll in received() its end of input.
            KoL::closeStream(stream);
        });
        testsupport::writeAll(client_, request);
    }
    // Joins first, because destroying a std::thread that is still joinable ends the program. After
    // received() there is nothing to join and client_ is -1, so the close has no effect.
    ~BrowserConnection() {
        if (thread_.joinable()) thread_.join();
        ::close(client_);
    }
    // Reads until the handler closes its end, so it returns only once the connection is finished.
    // Call it once, and for a queued job only after setting or failing the job's result.
    std::string received() {
        std::string bytes = testsupport::readAll(client_);
        ::close(client_);
        // Keeps the destructor from closing this number again, which by then might belong to
        // another descriptor.
        client_ = -1;
        // After the join the handler has finished, so a test may check sessions, channels and
        // printed output without waiting.
        thread_.join();
        return bytes;
    }

private:
    int client_ = -1;
    std::thread thread_;
};

class ConnectionHandling : public proxytest::PrivateDirectories {
protected:
    // Members are initialised in the order declared, so the environment is set before
    // newServerState() runs, and managers exists before the lambda in inputs copies it.
    ScopedEnv server{"WENDGATE_SERVER", "http://game.test/"};
    ScopedEnv noProxy{"WENDGATE_USE_PROXY_SERVER", nullptr};
    // Counts the calls of the queue-making function in inputs. The lambda shares ownership, so the
    // counter lives as long as any copy of the inputs.
    std::shared_ptr<std::atomic<int>> managers = std::make_shared<std::atomic<int>>(0);
    ServerState state = newServerState();
    // Every channel is an object of its own, so comparing pointers shows which one the handler put
    // into a job's context.
    ConnectionInputs inputs{state.sessionTable,
                            std::make_shared<KoL::Channel<RequestJob>>(),
                            std::make_shared<KoL::Channel<RequestJob>>(),
                            std::make_shared<KoL::Channel<KoL::LogAction>>(),
                            std::make_shared<KoL::Channel<KoL::LogAction>>(),
                            std::make_shared<KoL::ExclusiveCell<std::vector<std::string>>>(std::vector<std::string>{}),
                            state.logDatabaseRunner,
                            state.stateDatabaseRunner,
                            std::make_shared<KoL::Ref<std::int64_t>>(0),
                            [managers = managers](const std::string&) -> KoL::RequestQueue {
                                ++*managers;
                                return std::make_shared<KoL::Channel<KoL::RequestItemType>>();
                            },
                            state.whileLogDatabaseClosed};

    // The handler queues from another thread, so the channel is polled. EXPECT_TRUE alone would
    // let the test go on without a job to return, hence the throw.
    static RequestJob takeJob(const JobChannel& channel) {
        std::optional<RequestJob> job;
        EXPECT_TRUE(eventually([&] { return (job = channel->tryRead()).has_value(); }));
        if (!job) throw std::runtime_error("no job queued");
        return *job;
    }
    std::size_t sessions() {
        return state.sessionTable->with([](SessionMap& map) { return map.size(); });
    }
};

TEST_F(ConnectionHandling, LivenessPathIsAnsweredDirectlyWithAnyQueryOrMethod) {
    for (const char* request : {"GET /wendgate-test HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                "POST /wendgate-test?x=1 HTTP/1.1\r\nHost: localhost:18481\r\nContent-Length: 3\r\n\r\na=b"}) {
        BrowserConnection browser(inputs, request);
        EXPECT_EQ(browser.received(), "HTTP/1.1 200 \r\n" + plainHead + "Wendgate is alive.") << request;
    }
    EXPECT_EQ(sessions(), 0u);
    EXPECT_EQ(*managers, 0);
    // Nothing was queued, so the answer came from the handler itself.
    EXPECT_EQ(inputs.pageJobChannel->size() + inputs.chatJobChannel->size(), 0u);
}

// The second request shows that the host is checked before the liveness path is answered, and the
// third that a request with no Host header is refused as well.
TEST_F(ConnectionHandling, RequestForAForeignHostIsRefusedWithoutASession) {
    for (const char* request : {"GET /main.php HTTP/1.1\r\nHost: evil.example:18481\r\nCookie: PHPSESSID=abc\r\n\r\n",
                                "GET /wendgate-test HTTP/1.1\r\nHost: evil.example\r\n\r\n",
                                "GET /main.php HTTP/1.0\r\n\r\n"}) {
        BrowserConnection browser(inputs, request);
        std::string received = browser.received();
        EXPECT_TRUE(received.starts_with("HTTP/1.1 403 \r\n" + plainHead)) << received;
        // Skips the four characters of the blank line that ends the headers.
        std::string body = received.substr(received.find("\r\n\r\n") + 4);
        // One newline, and that at the very end, means the body is exactly one line.
        EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 1) << body;
        EXPECT_TRUE(body.ends_with("\n"));
    }
    EXPECT_EQ(sessions(), 0u);
    EXPECT_EQ(inputs.pageJobChannel->size() + inputs.chatJobChannel->size(), 0u);
}

TEST_F(ConnectionHandling, PageRequestBecomesAJobWithItsContextAndItsAnswerIsWritten) {
    // The body is read as a form although its type is text/plain: "a+b" becomes "a b" and "%3D%26"
    // becomes "=&". The doubled slash at the start of the path becomes one.
    BrowserConnection browser(inputs,
                              "POST //main.php?x=1 HTTP/1.1\r\nHost: 127.0.0.1:18481\r\n"
                              "Cookie: PHPSESSID=abc123; other=1\r\nUser-Agent: Mozilla/5.0 Firefox/120.0\r\n"
                              "Content-Type: text/plain\r\nContent-Length: 17\r\n\r\nwho=a+b&pw=%3D%26");
    RequestJob job = takeJob(inputs.pageJobChannel);
    EXPECT_EQ(job.jobUri.toString(), "/main.php?x=1");
    EXPECT_EQ(job.jobParameters, (KoL::FormParameters{{"who", "a b"}, {"pw", "=&"}}));
    const KoL::RefType& context = job.jobContext;
    const KoL::ConnectionType& connection = KoL::connectionOf(context);
    EXPECT_EQ(connection.requestCookie, "PHPSESSID=abc123; other=1");
    EXPECT_EQ(connection.upstreamUserAgent, "wendgate/3.0-beta-5 (linux) Mozilla/5.0 Firefox/120.0");
    EXPECT_EQ(connection.baseUri.toString(), "http://game.test/");
    EXPECT_EQ(context.logStuff.textLogChannel, inputs.logWriterChannel);
    EXPECT_EQ(context.logStuff.httpLogChannel, inputs.logWriterChannel);
    EXPECT_EQ(context.logStuff.logListCell, inputs.logListCell);
    EXPECT_EQ(context.otherStuff.timingDepth, inputs.serverTimingDepth);
    // A page job shares the server-wide depth counter, unlike a chat job, which gets its own.
    EXPECT_EQ(job.jobTimingDepth, inputs.serverTimingDepth);
    // The handler leaves these two unset: the job is queued before any state is loaded for it.
    EXPECT_FALSE(context.processingStuff);
    EXPECT_FALSE(context.stateLoaded);
    state.sessionTable->with([&](SessionMap& map) {
        ASSERT_EQ(map.size(), 1u);
        // The key is the MD5 of the PHPSESSID value alone together with the server's address, so
        // "other=1" plays no part in it.
        EXPECT_EQ(map.begin()->first, SessionKey(KoL::md5hex("abc123"), "http://game.test/"));
        // The job must carry the very objects kept in the table, not copies, or requests of one
        // session would not share their data and queue.
        EXPECT_EQ(map.begin()->second.session.sessionDataRecord, context.otherStuff.sessionData);
        EXPECT_EQ(map.begin()->second.session.pageRequestQueue, connection.requestQueue);
    });

    // makeResponse puts the content type and cache header after those it is given;
    // makeResponseWithHeaders, used for chat below, sends only the given ones.
    job.jobResult->set(makeResponse("<html>page</html>", {{"X-One", "1"}}));
    EXPECT_EQ(browser.received(),
              "HTTP/1.1 200 \r\nX-One: 1\r\nContent-Type: text/html; charset=UTF-8\r\nCache-Control: no-cache\r\n\r\n"
              "<html>page</html>");
}

TEST_F(ConnectionHandling, ChatPathsGoToTheChatChannelWithTheDiscardLogAndAFreshDepth) {
    // A value other than 0 in the shared counter, so that the 0 read below can only come from a
    // separate one.
    inputs.serverTimingDepth->write(3);
    BrowserConnection chat(inputs, "GET /newchatmessages.php?lasttime=5 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    RequestJob job = takeJob(inputs.chatJobChannel);
    EXPECT_EQ(job.jobUri.toString(), "/newchatmessages.php?lasttime=5");
    EXPECT_FALSE(job.jobParameters);
    EXPECT_EQ(job.jobContext.logStuff.textLogChannel, inputs.discardChannel);
    EXPECT_EQ(job.jobContext.logStuff.httpLogChannel, inputs.logWriterChannel);
    ASSERT_NE(job.jobTimingDepth, inputs.serverTimingDepth);
    EXPECT_EQ(job.jobTimingDepth->read(), 0);
    EXPECT_EQ(job.jobContext.otherStuff.timingDepth, job.jobTimingDepth);
    job.jobResult->set(makeResponseWithHeaders("chat", {}));
    EXPECT_EQ(chat.received(), "HTTP/1.1 200 \r\n\r\nchat");

    // The chat path is matched with its case: in capitals it is an ordinary page, with the page's
    // log channel.
    BrowserConnection capitals(inputs, "GET /NEWCHATMESSAGES.php HTTP/1.1\r\nHost: localhost\r\n\r\n");
    RequestJob page = takeJob(inputs.pageJobChannel);
    EXPECT_EQ(page.jobContext.logStuff.textLogChannel, inputs.logWriterChannel);
    page.jobResult->set(makeResponse("", {}));
    capitals.received();
    EXPECT_EQ(inputs.chatJobChannel->size(), 0u);
}

TEST_F(ConnectionHandling, AbsoluteFormTargetKeepsOnlyPathAndQuery) {
    // The host inside the target is dropped and does not cause a refusal; the Host header is the
    // accepted local one.
    BrowserConnection browser(inputs, "GET http://other.host/inventory.php?which=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    RequestJob job = takeJob(inputs.pageJobChannel);
    EXPECT_EQ(job.jobUri.toString(), "/inventory.php?which=2");
    EXPECT_EQ(KoL::connectionOf(job.jobContext).requestCookie, std::nullopt);
    // Without a User-Agent from the browser the proxy's own name stands alone, with no trailing
    // space.
    EXPECT_EQ(KoL::connectionOf(job.jobContext).upstreamUserAgent, "wendgate/3.0-beta-5 (linux)");
    job.jobResult->set(makeResponse("", {}));
    browser.received();
}

TEST_F(ConnectionHandling, FailedJobIsAnswered500WithItsText) {
    BrowserConnection browser(inputs, "GET /main.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    RequestJob job = takeJob(inputs.pageJobChannel);
    // The exception crosses to the handler's thread through the job's result, and its text, type
    // name included, becomes the body.
    job.jobResult->fail(std::make_exception_ptr(KoL::InternalError("no page")));
    EXPECT_EQ(browser.received(), "HTTP/1.1 500 \r\n" + plainHead + "Error:\n\nInternalError \"no page\"");
}

TEST_F(ConnectionHandling, UnreadableRequestIsPrintedAndNotAnswered) {
    // Capturing starts before the connection does, and received() joins the handler before
    // finish() is called, so the whole message is caught.
    testsupport::StdoutCapture capture;
    {
        BrowserConnection browser(inputs, "NONSENSE\r\n\r\n");
        EXPECT_EQ(browser.received(), "");
    }
    // The message quotes the request line with its line end written as escapes, so the expected
    // text holds backslashes and only the last newline is real.
    EXPECT_EQ(capture.finish(), "recverror ErrorParse \"parseRequestHead Request command line parse failure: NONSENSE\\r\\n\"\n");
    EXPECT_EQ(sessions(), 0u);
}

}  // namespace
}  // namespace wendgate
