/*
 * Runs the login posts and the plain download against a scripted server and compares what was
 * sent, returned and printed. Each test starts its server before the call, because the target URL
 * comes from the server's address, and reads the recorded requests once the call has returned. The
 * two login tests differ in what they keep of a reply: Location and Set-Cookie over http,
 * Set-Cookie alone over https.
 */
#include "kol/LoginForwarding.h"

#include <gtest/gtest.h>


#include "kol/Command.h"
#include "http/Network.h"
#include "support/Process.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

namespace KoL {
namespace {

using testsupport::RecordedRequest;
using testsupport::replyWithLength;
using testsupport::ScopedEnv;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
using testsupport::StdoutCapture;

// The blank in the password exercises the form encoding: it has to arrive as secret+pass, with the
// fields in this order.
const FormParameters loginForm{{"loginname", "Tester"}, {"password", "secret pass"}, {"secure", "0"}};

// The parsed URL is dereferenced at once, so baseUrl has to be absolute, as server.url gives it,
// and not a bare path.
LoginTarget targetAt(const std::string& baseUrl) {
    return LoginTarget{RefType{}, "test-agent", *Uri::parseAbsolute(baseUrl)};
}

TEST(LoginForwarding, APlainLoginKeepsOnlyLocationAndSetCookieAndFollowsNothing) {
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    ScriptedServer server([](const RecordedRequest& r) {
        if (r.target.ends_with("/quiet.php")) return ScriptedReply::raw(replyWithLength(200, "plain", {{"X-A", "1"}}));
        // One cookie name is in lower case and an unrelated header stands between the others: the
        // result has to drop X-Other, keep the order and spell both names Set-Cookie.
        return ScriptedReply::raw(replyWithLength(302, "moved",
                                                  {{"set-cookie", "PHPSESSID=new1; path=/"},
                                                   {"X-Other", "o"},
                                                   {"Location", "game.php"},
                                                   {"Set-Cookie", "appserver=www2"}}));
    });
    StdoutCapture capture;
    LoginResult result = postLogin(mkUri("/login.php"), loginForm, targetAt(server.url("/")));
    // Two cookies came but one line is printed: the first cookie, cut at its semicolon and masked.
    EXPECT_EQ(capture.finish(), "posting login!\nset-cookie_single: PHPSESSID=***\n");

    EXPECT_EQ(result.body, "moved");
    EXPECT_EQ(result.uri, *Uri::parseAbsolute(server.url("/login.php")));
    EXPECT_EQ(result.headers, (NameValuePairs{{"Set-Cookie", "PHPSESSID=new1; path=/"},
                                              {"Location", "game.php"},
                                              {"Set-Cookie", "appserver=www2"}}));
    ASSERT_EQ(server.requests().size(), 1u) << "the redirect is not followed";
    RecordedRequest sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("Cookie"), std::nullopt);
    EXPECT_EQ(sent.header("User-Agent"), "test-agent");
    EXPECT_EQ(sent.body, "loginname=Tester&password=secret+pass&secure=0");

    StdoutCapture quiet;
    LoginResult plain = postLogin(mkUri("/quiet.php"), loginForm, targetAt(server.url("/")));
    EXPECT_EQ(quiet.finish(), "posting login!\n");
    EXPECT_EQ(plain.body, "plain");
    // X-A is dropped, and so is the Content-Length that replyWithLength adds.
    EXPECT_TRUE(plain.headers.empty());
}

TEST(PlainDownload, ReturnsTheBodyWhateverTheStatus) {
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    ScriptedServer server([](const RecordedRequest&) {
        // A 404 with a Location is neither raised as a failure nor followed: the body comes back
        // after one request.
        return ScriptedReply::raw(replyWithLength(404, "no such file", {{"Location", "/elsewhere"}}));
    });
    EXPECT_EQ(fetchUrl("downloader", *Uri::parseAbsolute(server.url("/data/items.txt"))), "no such file");
    ASSERT_EQ(server.requests().size(), 1u);
    RecordedRequest sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, server.url("/data/items.txt"));
    EXPECT_EQ(sent.header("User-Agent"), "downloader");
    EXPECT_EQ(sent.header("Cookie"), std::nullopt);
}

TEST(LoginForwarding, AnHttpsLoginGoesToTheBasePortKeepsOnlyTheCookiesAndPrintsTheReplyMasked) {
    auto& certificates = testsupport::TestCertificates::shared();
    // OpenSSL takes its trusted certificates from the file named here, so this has to be set
    // before the login connects.
    ScopedEnv trust("SSL_CERT_FILE", certificates.caFile().c_str());
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    ScriptedServer server(
        [](const RecordedRequest&) {
            return ScriptedReply::raw(replyWithLength(
                302, "welcome", {{"Location", "/game.php"}, {"Set-Cookie", "PHPSESSID=tls1; path=/; httponly"}}));
        },
        testsupport::ServerOptions{0, testsupport::TlsServerConfig{certificates.localhost.certificateFile,
                                                                     certificates.localhost.keyFile}});
    StdoutCapture capture;
    LoginResult result = postHttpsLogin(mkUri("/login.php"), loginForm, targetAt(server.url("/")));
    // Here the mask leaves the cookie's attributes in place, and Location is missing from the
    // printed headers as it is from the result. The result itself keeps the real value, tls1.
    EXPECT_EQ(capture.finish(),
              "posting https login!\n"
              "response: " + server.url("/login.php") + " | [(\"Set-Cookie\",\"PHPSESSID=***; path=/; httponly\")]\n"
              "response: welcome\n");
    EXPECT_EQ(result.body, "welcome");
    EXPECT_EQ(result.uri, *Uri::parseAbsolute(server.url("/login.php")));
    EXPECT_EQ(result.headers, (NameValuePairs{{"Set-Cookie", "PHPSESSID=tls1; path=/; httponly"}}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, "loginname=Tester&password=secret+pass&secure=0");
    EXPECT_EQ(server.requests()[0].header("Cookie"), std::nullopt);
    EXPECT_TRUE(server.connections().at(0).handshakeDone);
}

}  // namespace
}  // namespace KoL
