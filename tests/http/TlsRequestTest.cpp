#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <stdexcept>
#include <system_error>

#include "base/Exceptions.h"
#include "http/Network.h"
#include "http/StreamError.h"
#include "support/Process.h"
#include "support/ScriptedServer.h"
#include "support/Sockets.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

namespace KoL {
namespace {

using testsupport::ScopedEnv;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

// Single HTTPS requests always go to port 443, so the stand-in server
// listens there (which needs root); the suite name puts these tests under
// the lock for fixed ports.
class TlsOnPrivilegedPort : public ::testing::Test {
protected:
    void SetUp() override {
        certificates = &testsupport::TestCertificates::shared();
        trust = std::make_unique<ScopedEnv>("SSL_CERT_FILE", certificates->caFile().c_str());
        noProxy = std::make_unique<ScopedEnv>("WENDGATE_USE_PROXY_SERVER", nullptr);
    }

    // Starts the server on 443; false (and the test is skipped) when the
    // port cannot be bound.
    bool serve(const testsupport::CertificatePair& certificate, std::string reply, int onlyVersion = 0,
               std::chrono::milliseconds delay = {}) {
        testsupport::TlsServerConfig tls{certificate.certificateFile, certificate.keyFile, onlyVersion, onlyVersion};
        try {
            server = std::make_unique<ScriptedServer>(
                [reply, delay](const testsupport::RecordedRequest&) { return ScriptedReply::raw(reply).delayed(delay); },
                testsupport::ServerOptions{443, tls});
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // A handshake that must fail before anything of the request is sent.
    void expectRefused(const std::string& reason) {
        testsupport::StdoutCapture capture;
        try {
            doHTTPSreq(mkRequest("agent", std::nullopt, *Uri::parseAbsolute("https://localhost/login.php"),
                                 FormParameters{{"password", "secret"}}));
            ADD_FAILURE() << "the handshake succeeded";
        } catch (const StreamError& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(capture.finish(), "");
        ASSERT_TRUE(server->waitForEndedConnections(1));
        auto connection = server->connections().at(0);
        EXPECT_FALSE(connection.handshakeDone);
        EXPECT_EQ(connection.received, "");
        EXPECT_TRUE(server->requests().empty());
    }

    testsupport::TestCertificates* certificates = nullptr;
    std::unique_ptr<ScopedEnv> trust, noProxy;
    std::unique_ptr<ScriptedServer> server;
};

#define SERVE_OR_SKIP(...) \
    if (!serve(__VA_ARGS__)) GTEST_SKIP() << "cannot listen on port 443 (needs root)"

TEST_F(TlsOnPrivilegedPort, AGoodHandshakeCarriesTheRequestAndEndsWithCloseNotify) {
    // An interim reply first: the body went out with the head and is not sent again.
    SERVE_OR_SKIP(certificates->localhost,
                  "HTTP/1.1 100 Continue\r\n\r\n" +
                      testsupport::replyChunked(302, {"welcome ", "back"},
                                                {{"Set-Cookie", "PHPSESSID=one"}, {"set-cookie", "appserver=two"}}));
    // The port in the URI is not used: single HTTPS requests go to 443.
    auto request = mkRequest("agent", std::string("c=1"), *Uri::parseAbsolute("https://localhost:8443/login.php"),
                             FormParameters{{"loginname", "me"}, {"password", "secret"}});
    auto reply = doHTTPSreq(request);
    EXPECT_EQ(reply.replyUri, request.first);
    EXPECT_EQ(reply.replyCode, (StatusCode{3, 0, 2}));
    EXPECT_EQ(reply.replyBody, "welcome back");
    EXPECT_EQ(reply.replyHeaders,
              (NameValuePairs{
                  {"Set-Cookie", "PHPSESSID=one"}, {"Set-Cookie", "appserver=two"}, {"Transfer-Encoding", "chunked"}}));
    ASSERT_TRUE(server->waitForEndedConnections(1));
    auto connection = server->connections().at(0);
    EXPECT_TRUE(connection.handshakeDone);
    EXPECT_EQ(connection.serverName, "localhost");
    EXPECT_TRUE(connection.peerSentCloseNotify);
    // The whole request in one record, and nothing after it.
    ASSERT_EQ(connection.receivedPieces.size(), 1u);
    auto recorded = server->requests().at(0);
    EXPECT_EQ(connection.received, recorded.raw);
    EXPECT_EQ(recorded.target, "https://localhost:8443/login.php");
    EXPECT_EQ(recorded.body, "loginname=me&password=secret");
}

TEST_F(TlsOnPrivilegedPort, DoHttpReqUsesTlsForHttpsWithoutAProxy) {
    SERVE_OR_SKIP(certificates->localhost, testsupport::replyWithLength(200, "secure"));
    auto reply =
        doHTTPreq(mkRequest("agent", std::nullopt, *Uri::parseAbsolute("https://localhost/x.php"), std::nullopt));
    EXPECT_EQ(reply.replyBody, "secure");
    EXPECT_TRUE(server->connections().at(0).handshakeDone);
}

TEST_F(TlsOnPrivilegedPort, AnUntrustedCertificateFailsTheHandshake) {
    SERVE_OR_SKIP(certificates->untrustedLocalhost, testsupport::replyWithLength(200, "never"));
    expectRefused("certificate verify failed");
}

TEST_F(TlsOnPrivilegedPort, ACertificateForAnotherHostFailsTheHandshake) {
    SERVE_OR_SKIP(certificates->otherHost, testsupport::replyWithLength(200, "never"));
    expectRefused("hostname mismatch");
}

TEST_F(TlsOnPrivilegedPort, AServerSpeakingOnlyTls10IsRefused) {
    SERVE_OR_SKIP(certificates->localhost, testsupport::replyWithLength(200, "never"), TLS1_VERSION);
    expectRefused("TLS handshake with \"localhost\" failed");
}

TEST_F(TlsOnPrivilegedPort, UnreadableRepliesAreValuesAndABodyToTheEndIsRaised) {
    SERVE_OR_SKIP(certificates->localhost, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n");
    testsupport::StdoutCapture capture;
    auto request = mkRequest("agent", std::nullopt, *Uri::parseAbsolute("https://localhost/"), std::nullopt);
    try {
        doHTTPSreq(request);
        ADD_FAILURE() << "an unknown coding";
    } catch (const UserError& e) {
        EXPECT_EQ(e.message(), "doHTTPSreq [Left (ErrorParse \"switchResponse Unknown Transfer-Encoding\")]");
    }
    EXPECT_EQ(capture.finish(), "doHTTPSreq: Left (ErrorParse \"switchResponse Unknown Transfer-Encoding\")\n");

    server.reset();
    ASSERT_TRUE(serve(certificates->localhost, "HTTP/1.1 200 OK\r\n\r\nno length"));
    try {
        doHTTPSreq(request);
        ADD_FAILURE() << "a body without length over TLS";
    } catch (const StreamError& e) {
        EXPECT_STREQ(e.what(), "SslConn:connGetContents should not be called");
    }
}

// A host that stays silent, before the handshake or after the request,
// fails the request once no byte came within the read limit.
TEST_F(TlsOnPrivilegedPort, ASilentHostFailsAfterTheReadLimit) {
    auto uri = *Uri::parseAbsolute("https://localhost/data.txt");
    constexpr std::chrono::milliseconds limit{200};
    {
        std::unique_ptr<testsupport::LoopbackListener> neverAccepting;
        try {
            neverAccepting = std::make_unique<testsupport::LoopbackListener>(443);
        } catch (const std::runtime_error&) {
            GTEST_SKIP() << "cannot listen on port 443 (needs root)";
        }
        auto started = std::chrono::steady_clock::now();
        try {
            fetchUrlReply("agent", uri, 1 << 20, limit);
            ADD_FAILURE() << "a silent handshake succeeded";
        } catch (const StreamError& e) {
            EXPECT_EQ(e.kind(), StreamError::Kind::TimedOut) << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    SERVE_OR_SKIP(certificates->localhost, testsupport::replyWithLength(200, "late"), 0, std::chrono::seconds(2));
    auto started = std::chrono::steady_clock::now();
    try {
        fetchUrlReply("agent", uri, 1 << 20, limit);
        ADD_FAILURE() << "a silent reply was taken";
    } catch (const StreamError& e) {
        EXPECT_EQ(e.kind(), StreamError::Kind::TimedOut) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

}  // namespace
}  // namespace KoL
