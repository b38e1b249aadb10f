/*
 * Sends whole HTTPS requests to a scripted TLS server on the loopback and checks both ends: the
 * reply or failure the caller gets, and what the server recorded of the connection. SetUp prepares
 * the trusted certificates and the proxy setting. A test then calls serve() before at(), because
 * at() takes the port from the running server. The server works on its own thread, so tests wait
 * for the connection to end before they judge how it ended. The last tests put a proxy, or a
 * listener that never answers, in the server's place or in front of it.
 */
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <optional>
#include <utility>
#include <variant>

#include "base/Exceptions.h"
#include "http/Network.h"
#include "http/StreamError.h"
#include "support/Process.h"
#include "support/ScriptedServer.h"
#include "support/Sockets.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/TunnelProxy.h"

namespace KoL {
namespace {

using testsupport::ScopedEnv;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

// The stand-in TLS server listens on a free port, which the requests name.
class TlsRequest : public ::testing::Test {
protected:
    // Both variables are set for each test, so that neither the machine's certificates nor a proxy
    // configured there decides the outcome.
    void SetUp() override {
        certificates = &testsupport::TestCertificates::shared();
        trust = std::make_unique<ScopedEnv>("SSL_CERT_FILE", certificates->caFile().c_str());
        noProxy = std::make_unique<ScopedEnv>("WENDGATE_USE_PROXY_SERVER", nullptr);
    }

    // Starts a new server in place of the last one. Its port may differ, so a Uri made by at()
    // before this call is stale. onlyVersion is passed as both ends of the version range, which
    // pins the server to that one version.
    void serve(const testsupport::CertificatePair& certificate, std::string reply, int onlyVersion = 0,
               ScriptedReply::After after = ScriptedReply::After::KeepOpen) {
        testsupport::TlsServerConfig tls{certificate.certificateFile, certificate.keyFile, onlyVersion, onlyVersion};
        server = std::make_unique<ScriptedServer>(
            [reply, after](const testsupport::RecordedRequest&) { return ScriptedReply::raw(reply, after); },
            testsupport::ServerOptions{0, tls});
    }

    // Needs a running server, since the port is part of the address.
    Uri at(const std::string& path) { return *Uri::parseAbsolute(server->url(path)); }

    // A handshake that must fail before anything of the request is sent.
    void expectRefused(const std::string& reason) {
        // doHTTPSreq prints a line for a reply it cannot parse; a failed handshake must print
        // nothing.
        testsupport::StdoutCapture capture;
        try {
            // The form carries a password, so an empty record on the server shows that it did not
            // leak ahead of the certificate check.
            doHTTPSreq(mkRequest("agent", std::nullopt, at("/login.php"), FormParameters{{"password", "secret"}}));
            ADD_FAILURE() << "the handshake succeeded";
        } catch (const StreamError& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(capture.finish(), "");
        // The server notes the connection from its own thread. Without the wait, at(0) could find
        // no entry or one still in progress.
        ASSERT_TRUE(server->waitForEndedConnections(1));
        auto connection = server->connections().at(0);
        EXPECT_FALSE(connection.handshakeDone);
        EXPECT_EQ(connection.received, "");
        EXPECT_TRUE(server->requests().empty());
    }

    // Points to the shared set, which the fixture does not own; null until SetUp has run.
    testsupport::TestCertificates* certificates = nullptr;
    std::unique_ptr<ScopedEnv> trust, noProxy;
    std::unique_ptr<ScriptedServer> server;
};

TEST_F(TlsRequest, AGoodHandshakeCarriesTheRequestToTheNamedPortAndEndsWithCloseNotify) {
    // An interim reply first: the body went out with the head and is not sent again.
    serve(certificates->localhost,
          "HTTP/1.1 100 Continue\r\n\r\n" +
              testsupport::replyChunked(302, {"welcome ", "back"},
                                        {{"Set-Cookie", "PHPSESSID=one"}, {"set-cookie", "appserver=two"}}));
    auto request =
        mkRequest("agent", std::string("c=1"), at("/login.php"), FormParameters{{"loginname", "me"}, {"password", "secret"}});
    auto reply = doHTTPSreq(request);
    EXPECT_EQ(reply.replyUri, request.first);
    // The redirect comes back as the reply itself and is not followed.
    EXPECT_EQ(reply.replyCode, (StatusCode{3, 0, 2}));
    EXPECT_EQ(reply.replyBody, "welcome back");
    // The lower-case "set-cookie" is read as "Set-Cookie", and the two cookies stay separate
    // entries.
    EXPECT_EQ(reply.replyHeaders,
              (NameValuePairs{
                  {"Set-Cookie", "PHPSESSID=one"}, {"Set-Cookie", "appserver=two"}, {"Transfer-Encoding", "chunked"}}));
    // Whether the client sent its close-notify is known only once the connection is over.
    ASSERT_TRUE(server->waitForEndedConnections(1));
    auto connection = server->connections().at(0);
    EXPECT_TRUE(connection.handshakeDone);
    EXPECT_EQ(connection.serverName, "localhost");
    EXPECT_TRUE(connection.peerSentCloseNotify);
    // The whole request in one record, and nothing after it.
    ASSERT_EQ(connection.receivedPieces.size(), 1u);
    auto recorded = server->requests().at(0);
    EXPECT_EQ(connection.received, recorded.raw);
    // The request line names the full address, not just the path.
    EXPECT_EQ(recorded.target, server->url("/login.php"));
    EXPECT_EQ(recorded.body, "loginname=me&password=secret");
}

TEST_F(TlsRequest, DoHttpReqUsesTlsForHttpsWithoutAProxy) {
    serve(certificates->localhost, testsupport::replyWithLength(200, "secure"));
    // The request is made through the general entry point, so the https scheme of the address
    // alone has to select TLS.
    auto reply = doHTTPreq(mkRequest("agent", std::nullopt, at("/x.php"), std::nullopt));
    EXPECT_EQ(reply.replyBody, "secure");
    EXPECT_TRUE(server->connections().at(0).handshakeDone);
}

TEST_F(TlsRequest, AnUntrustedCertificateFailsTheHandshake) {
    // This certificate is for the right host, so only its issuer can make the handshake fail. The
    // body "never" stands for a reply that must not be reached.
    serve(certificates->untrustedLocalhost, testsupport::replyWithLength(200, "never"));
    expectRefused("certificate verify failed");
}

TEST_F(TlsRequest, ACertificateForAnotherHostFailsTheHandshake) {
    // The opposite case: the chain verifies, and only the name differs from the host asked for.
    serve(certificates->otherHost, testsupport::replyWithLength(200, "never"));
    expectRefused("hostname mismatch");
}

TEST_F(TlsRequest, AServerSpeakingOnlyTls10IsRefused) {
    serve(certificates->localhost, testsupport::replyWithLength(200, "never"), TLS1_VERSION);
    // Only the message's own opening is compared, as the reason given for a version mismatch
    // depends on the TLS library.
    expectRefused("TLS handshake with \"localhost\" failed");
}

TEST_F(TlsRequest, UnreadableRepliesAreValues) {
    serve(certificates->localhost, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n");
    // Capturing has to begin before the request, because the line is printed while it runs.
    testsupport::StdoutCapture capture;
    auto request = mkRequest("agent", std::nullopt, at("/"), std::nullopt);
    try {
        doHTTPSreq(request);
        ADD_FAILURE() << "an unknown coding";
    } catch (const UserError& e) {
        // The handshake and the transfer worked, so this is a UserError and not a StreamError. Its
        // text has the failure in list brackets, while the printed line has it without them.
        EXPECT_EQ(e.message(), "doHTTPSreq [Left (ErrorParse \"switchResponse Unknown Transfer-Encoding\")]");
    }
    EXPECT_EQ(capture.finish(), "doHTTPSreq: Left (ErrorParse \"switchResponse Unknown Transfer-Encoding\")\n");
}

// A body without a length or chunks ends with the stream. Over TLS it is
// whole only when the server ended the stream with its close-notify; one
// cut off without it may have lost its end, and fails as a cut-off reply
// with a length does.
TEST_F(TlsRequest, ABodyToTheEndOfTheStreamIsWholeOnlyWhenTheServerClosedItInOrder) {
    // A TLS record holds at most 16384 bytes, so this body needs at least three. The end of a
    // record therefore says nothing about the end of the body.
    const std::string body(40000, 'x');
    const std::string untilClose = testsupport::replyUntilClose(200, body);
    // The reply, or the failure's kind and text.
    auto fetch = [&](ScriptedReply::After after, const std::string& reply,
                     std::optional<std::int64_t> limit) -> std::variant<std::string, std::pair<StreamError::Kind, std::string>> {
        // Each fetch gets a fresh server, since how the connection ends is fixed when the server
        // is made.
        serve(certificates->localhost, reply, 0, after);
        testsupport::StdoutCapture capture;
        try {
            // With a limit the reply is read as a download within that many bytes; without one it
            // is an ordinary request.
            return limit ? fetchUrlReply("agent", at("/"), *limit).replyBody
                         : doHTTPSreq(mkRequest("agent", std::nullopt, at("/"), std::nullopt)).replyBody;
        } catch (const StreamError& e) {
            return std::pair{e.kind(), std::string(e.what())};
        }
    };
    using Failure = std::pair<StreamError::Kind, std::string>;
    EXPECT_EQ(std::get<std::string>(fetch(ScriptedReply::After::Close, untilClose, std::nullopt)), body);
    // So is a download's, read within its byte budget.
    EXPECT_EQ(std::get<std::string>(fetch(ScriptedReply::After::Close, untilClose, 50000)), body);
    // The server closes in order here too, but 40000 bytes exceed the budget of 30000, while 50000
    // above left room.
    EXPECT_EQ(std::get<Failure>(fetch(ScriptedReply::After::Close, untilClose, 30000)).second,
              "reply larger than 30000 bytes");
    // The first reply arrives in full and lacks only the close-notify. The second promises 40000
    // bytes but is cut after 20000, head included.
    for (const std::string& cut : {untilClose, testsupport::replyWithLength(200, body).substr(0, 20000)}) {
        // std::get throws when fetch returned a body, so a cut reply taken as whole fails the test
        // here.
        Failure failure = std::get<Failure>(fetch(ScriptedReply::After::Cut, cut, std::nullopt));
        EXPECT_EQ(failure.first, StreamError::Kind::EndOfStream) << failure.second;
        // Not the close-notify's "TLS connection closed".
        EXPECT_TRUE(failure.second.starts_with("TLS connection ended")) << failure.second;
    }
}

TEST_F(TlsRequest, WithAProxyTheRequestGoesThroughATunnelTheProxyCannotRead) {
    serve(certificates->localhost, testsupport::replyWithLength(200, "secure"));
    testsupport::TunnelProxy proxy;
    // Overrides the setting made in SetUp until the end of this test.
    ScopedEnv useProxy("WENDGATE_USE_PROXY_SERVER", proxy.address().c_str());
    auto request = mkRequest("agent", std::string("PHPSESSID=secret"), at("/login.php"), FormParameters{{"a", "1"}});
    EXPECT_EQ(doHTTPSreq(request).replyBody, "secure");
    // The second request opens a tunnel of its own, hence the two CONNECT lines below.
    EXPECT_EQ(doHTTPreq(mkRequest("agent", std::nullopt, at("/x.php"), std::nullopt)).replyBody, "secure");

    std::string authority = "localhost:" + std::to_string(server->port());
    EXPECT_EQ(proxy.requestLines(), (std::vector<std::string>{"CONNECT " + authority + " HTTP/1.1",
                                                              "CONNECT " + authority + " HTTP/1.1"}));
    ASSERT_EQ(server->requests().size(), 2u);
    EXPECT_EQ(server->requests()[0].header("Cookie"), "PHPSESSID=secret");
    EXPECT_EQ(server->connections().at(0).serverName, "localhost");
    // The proxy sees the host and port in CONNECT, then only encrypted bytes. The check that some
    // were relayed comes first, because an empty record would pass the searches for "secret" and
    // "login.php" trivially.
    std::string relayed = proxy.relayedFromClients();
    EXPECT_FALSE(relayed.empty());
    EXPECT_EQ(relayed.find("secret"), std::string::npos);
    EXPECT_EQ(relayed.find("login.php"), std::string::npos);
}

TEST_F(TlsRequest, AProxyThatRefusesOrNeverAnswersTheTunnelFailsTheRequest) {
    // The server itself is ready to answer, so a failure can only come from the proxy.
    serve(certificates->localhost, testsupport::replyWithLength(200, "never"));
    auto request = mkRequest("agent", std::nullopt, at("/x.php"), std::nullopt);
    // Only 200 opens a tunnel: another 2xx, say, is no answer to CONNECT.
    for (const char* refusal : {"403 Forbidden", "299 Odd", "204 No Content", "2000 Wide", "20 Short"}) {
        // "2000 Wide" begins with 200 and "20 Short" is cut before its last digit, so the status
        // has to match as a whole and not by prefix.
        testsupport::TunnelProxy refusing(testsupport::TunnelProxy::Mode::Refuse, refusal);
        ScopedEnv useProxy("WENDGATE_USE_PROXY_SERVER", refusing.address().c_str());
        try {
            doHTTPSreq(request);
            ADD_FAILURE() << "a refused tunnel: " << refusal;
        } catch (const StreamError& e) {
            // The message quotes the proxy's status line, so the user can see why the tunnel was
            // refused.
            EXPECT_EQ(std::string(e.what()), "proxy refused the tunnel to localhost:" +
                                                 std::to_string(server->port()) + ": \"HTTP/1.1 " + refusal + "\"");
        }
    }
    testsupport::TunnelProxy silent(testsupport::TunnelProxy::Mode::Silent);
    ScopedEnv useProxy("WENDGATE_USE_PROXY_SERVER", silent.address().c_str());
    auto started = std::chrono::steady_clock::now();
    try {
        // Waiting for the proxy's answer falls under the first limit, 300 ms. Had the 60 s limit
        // applied, the check for under 5 s below would fail.
        doHTTPSreq(request, ExchangeLimits{std::chrono::milliseconds(300), std::chrono::seconds(60)});
        ADD_FAILURE() << "a proxy that never answers";
    } catch (const StreamError& e) {
        EXPECT_EQ(e.kind(), StreamError::Kind::TimedOut) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // None of the refusals, nor the silence, led to a direct connection that bypassed the proxy.
    EXPECT_TRUE(server->requests().empty());
}

// A host that accepts the connection and never speaks TLS: the handshake
// counts as connecting, so the connect limit ends it, not the reply's.
TEST_F(TlsRequest, AHandshakeThatNeverCompletesFailsAfterTheConnectLimit) {
    // The kernel completes the TCP connection for a listening socket even if nobody accepts it.
    // Connecting therefore succeeds, and the client's first handshake message stays unanswered.
    testsupport::LoopbackListener neverAccepting;
    // Built by hand, as at() would need a server and none is running here.
    auto uri = *Uri::parseAbsolute("https://localhost:" + std::to_string(neverAccepting.port()) + "/data.txt");
    auto started = std::chrono::steady_clock::now();
    try {
        fetchUrlReply("agent", uri, 1 << 20, ExchangeLimits{std::chrono::milliseconds(200), std::chrono::seconds(60)});
        ADD_FAILURE() << "a silent handshake succeeded";
    } catch (const StreamError& e) {
        EXPECT_EQ(e.kind(), StreamError::Kind::TimedOut) << e.what();
        // The text must name the handshake, which tells this time-out from one while opening the
        // TCP connection.
        EXPECT_NE(std::string(e.what()).find("TLS handshake"), std::string::npos) << e.what();
    }
    // Five seconds lies well between the two limits of 200 ms and 60 s, so it shows which one
    // ended the wait even on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace KoL
