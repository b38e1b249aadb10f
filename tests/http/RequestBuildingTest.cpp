/*
 * Checks how a request is built, written out and sent. The first tests compare plain values:
 * mkRequest pairs the target with an HttpRequest, formEncode makes form text and requestHeadText
 * the text of a head. The later ones pass requests to sendHttpMaybeProxy and compare its result, a
 * variant of failure or response, and what a scripted server recorded. Those tests set or unset
 * WENDGATE_USE_PROXY_SERVER first, because the route depends on it.
 */
#include "http/RequestBuilding.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"

namespace KoL {
namespace {

using testsupport::ScopedEnv;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

Uri absolute(const std::string& text) {
    return *Uri::parseAbsolute(text);
}

TEST(MkRequest, GetCarriesUserAgentCookieAndHost) {
    // The user name and password stay in the returned URI but are left out of the Host field,
    // which keeps the port 8080.
    auto [uri, request] = mkRequest("agent/1", std::string("PHPSESSID=abc"),
                                    absolute("http://u:p@kol.example:8080/main.php?x=1"), std::nullopt);
    EXPECT_EQ(uri.toString(), "http://u:p@kol.example:8080/main.php?x=1");
    EXPECT_EQ(request.method.kind, HttpMethod::Get);
    EXPECT_EQ(request.headers,
              (HttpHeaders{{"User-Agent", "agent/1"}, {"Cookie", "PHPSESSID=abc"}, {"Host", "kol.example:8080"}}));
    EXPECT_EQ(request.body, "");
}

TEST(MkRequest, PostEncodesItsParametersAndCountsThem) {
    auto [uri, request] = mkRequest("agent/1", std::nullopt, absolute("http://kol.example/login.php"),
                                    FormParameters{{"a", "1 2"}, {"b", "x&y"}});
    EXPECT_EQ(request.method.kind, HttpMethod::Post);
    // The length counts the encoded text: a=1+2 is 5 characters, the ampersand 1 and b=x%26y 7,
    // which makes 13.
    EXPECT_EQ(request.body, "a=1+2&b=x%26y");
    EXPECT_EQ(request.headers, (HttpHeaders{{"User-Agent", "agent/1"},
                                            {"Content-Type", "application/x-www-form-urlencoded"},
                                            {"Content-Length", "13"},
                                            {"Host", "kol.example"}}));
    // An empty parameter list is not the same as none: it still makes a POST, with a length of 0,
    // where std::nullopt makes a GET.
    auto empty = mkRequest("agent/1", std::nullopt, absolute("http://kol.example/x"), FormParameters{}).second;
    EXPECT_EQ(empty.method.kind, HttpMethod::Post);
    EXPECT_EQ(findHeader(empty.headers, "Content-Length"), "0");
}

TEST(FormEncode, KeepsTheSafeCharactersAndEscapesTheRest) {
    EXPECT_EQ(formEncode({{"k", "-_.~:/?#[]!$'()*,;@AZaz09"}}), "k=-_.~:/?#[]!$'()*,;@AZaz09");
    // A blank becomes a plus sign, so a literal plus has to be escaped as %2B to stay distinct.
    // Escaping works on bytes: the two UTF-8 bytes c3 a9 become %C3%A9.
    EXPECT_EQ(formEncode({{"a b", "&=+%\"\n\x7f\xc3\xa9"}}), "a+b=%26%3D%2B%25%22%0A%7F%C3%A9");
    EXPECT_EQ(formEncode({{"x", ""}, {"", "y"}}), "x=&=y");
}

TEST(RequestHeadText, PutsASlashBeforeThePathAndWritesFieldsInOrder) {
    HttpRequest request;
    request.method = RequestMethod::fromWord("POST");
    // This URI has a query but no path, so the slash has to be supplied between host and question
    // mark; the second URI below already has one and gains none.
    request.uri = absolute("http://kol.example?q=1");
    request.headers = {{"Host", "kol.example"}, {"X-Mine", "v"}};
    EXPECT_EQ(requestHeadText(request),
              "POST http://kol.example/?q=1 HTTP/1.1\r\nHost: kol.example\r\nX-Mine: v\r\n\r\n");
    request.method = RequestMethod::fromWord("PROPFIND");
    request.uri = absolute("http://kol.example/a/b");
    request.headers.clear();
    EXPECT_EQ(requestHeadText(request), "PROPFIND http://kol.example/a/b HTTP/1.1\r\n\r\n");
}

TEST(HeaderPairs, KeepOrderAndRepeatedNames) {
    // A conversion that went through a map keyed by name would lose one of the two cookies and the
    // place of X-Own between them.
    HttpHeaders headers{{"Set-Cookie", "a=1"}, {"X-Own", "z"}, {"Set-Cookie", "b=2"}};
    NameValuePairs pairs{{"Set-Cookie", "a=1"}, {"X-Own", "z"}, {"Set-Cookie", "b=2"}};
    EXPECT_EQ(headerPairs(headers), pairs);
    EXPECT_EQ(headerFields(pairs), headers);
}

ScriptedServer::Handler answering(std::string reply) {
    return [reply](const testsupport::RecordedRequest&) { return ScriptedReply::raw(reply); };
}

TEST(SendHttpMaybeProxy, GoesToTheHostFieldWithConnectionCloseFirst) {
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    ScriptedServer server(answering(testsupport::replyWithLength(200, "page")));
    HttpRequest request;
    // The URI and the Host field name different places. The connection follows the Host field to
    // the scripted server, while the request line still carries the URI's kol.example.
    request.uri = absolute("http://kol.example/main.php");
    request.headers = {
        {"User-Agent", "a"}, {"Connection", "keep-alive"}, {"Host", "127.0.0.1:" + std::to_string(server.port())}};
    auto result = sendHttpMaybeProxy(request);
    ASSERT_FALSE(isFailure(result)) << std::get<0>(result).text();
    EXPECT_EQ(std::get<1>(result).body, "page");
    auto recorded = server.requests().at(0);
    EXPECT_EQ(recorded.target, "http://kol.example/main.php");
    // The caller's keep-alive has been dropped, and a single Connection: close stands ahead of the
    // remaining fields, whose order is kept.
    EXPECT_EQ(recorded.headers, (testsupport::TestHeaders{{"Connection", "close"},
                                                          {"User-Agent", "a"},
                                                          {"Host", "127.0.0.1:" + std::to_string(server.port())}}));
}

TEST(SendHttpMaybeProxy, AnInterimReplyDoesNotSendTheBodyAgain) {
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    // Both replies are sent for the one request, so the client has to read past the 100 to reach
    // the 200.
    ScriptedServer server(answering("HTTP/1.1 100 Continue\r\n\r\n" + testsupport::replyWithLength(200, "done")));
    auto request = mkRequest("a", std::nullopt, absolute(server.url("/form.php")), FormParameters{{"k", "v"}}).second;
    auto result = sendHttpMaybeProxy(request);
    ASSERT_FALSE(isFailure(result)) << std::get<0>(result).text();
    EXPECT_EQ(std::get<1>(result).body, "done");
    // Waiting for the connection to end makes its received bytes complete. They then equal the
    // first request's raw bytes, so nothing more was sent after the interim reply.
    ASSERT_TRUE(server.waitForEndedConnections(1));
    EXPECT_EQ(server.connections().at(0).received, server.requests().at(0).raw);
    EXPECT_EQ(server.requests().at(0).body, "k=v");
}

TEST(SendHttpMaybeProxy, WithAProxyEveryRequestGoesThereWithItsAbsoluteUri) {
    ScriptedServer proxy(answering(testsupport::replyWithLength(200, "via proxy")));
    ScopedEnv useProxy("WENDGATE_USE_PROXY_SERVER", ("127.0.0.1:" + std::to_string(proxy.port())).c_str());
    // At this level https is not tunnelled: the second URL also reaches the proxy in an ordinary
    // request line, with its scheme and port.
    for (const char* url : {"http://kol.invalid/a.php?x=1", "https://kol.invalid:8443/b.php"}) {
        auto request = mkRequest("a", std::nullopt, absolute(url), std::nullopt).second;
        auto result = sendHttpMaybeProxy(request);
        ASSERT_FALSE(isFailure(result)) << std::get<0>(result).text();
        EXPECT_EQ(std::get<1>(result).body, "via proxy");
    }
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "http://kol.invalid/a.php?x=1");
    EXPECT_EQ(requests[0].header("Host"), "kol.invalid");
    EXPECT_EQ(requests[1].target, "https://kol.invalid:8443/b.php");
    EXPECT_EQ(requests[1].headers.front(), (std::pair<std::string, std::string>{"Connection", "close"}));
    EXPECT_EQ(proxy.connections().size(), 2u);  // one connection per request
}

TEST(SendHttpMaybeProxy, ExchangeFailuresAreValuesAndBadTargetsAreRaised) {
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    {
        ScriptedServer server(
            [](const testsupport::RecordedRequest&) { return ScriptedReply::pieced({}, ScriptedReply::After::Close); });
        auto result = sendHttpMaybeProxy(mkRequest("a", std::nullopt, absolute(server.url("/x")), std::nullopt).second);
        ASSERT_TRUE(isFailure(result));
        EXPECT_EQ(std::get<0>(result), ConnectionFailure::closed());
    }
    {
        ScriptedServer server([](const testsupport::RecordedRequest&) { return ScriptedReply::reset(); });
        auto result = sendHttpMaybeProxy(mkRequest("a", std::nullopt, absolute(server.url("/x")), std::nullopt).second);
        ASSERT_TRUE(isFailure(result));
        EXPECT_EQ(std::get<0>(result), ConnectionFailure::reset());
    }
    HttpRequest request;
    request.uri = absolute("http://kol.example/");
    // A blank and a slash cannot be part of a host name, so there is no target to connect to and
    // the call throws instead of returning a failure value.
    request.headers = {{"Host", "bad host/x"}};
    EXPECT_THROW(sendHttpMaybeProxy(request), UserError);
    // Unset and empty differ: unset connects directly, while empty still selects a proxy, one
    // without an address.
    ScopedEnv emptyProxy("WENDGATE_USE_PROXY_SERVER", "");
    EXPECT_THROW(sendHttpMaybeProxy(mkRequest("a", std::nullopt, absolute("http://kol.example/"), std::nullopt).second),
                 UserError);
}

}  // namespace
}  // namespace KoL
