/*
 * Fetches pages through a session against scripted servers and checks how redirects, cookies,
 * logging, failures and the status cache behave. fetchPage starts the request at once and returns
 * a waiter; running the waiter yields the page or raises the failure. Relative redirects stay on
 * the session's connection and are timed in the http log, while absolute ones go out as one
 * separate request that is not. A state-changing fetch also swaps in a new status cell and
 * requests the status behind the page, so those tests have to order the two replies.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <system_error>
#include <thread>

#include "kol/Command.h"
#include "base/Exceptions.h"
#include "kol/Http.h"
#include "support/FetchSession.h"
#include "support/Process.h"
#include "support/ScriptedServer.h"
#include "support/TestCertificates.h"
#include "support/TempDir.h"

namespace KoL {
namespace {

using testsupport::FetchSession;
using testsupport::RecordedRequest;
using testsupport::replyWithLength;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
using testsupport::StdoutCapture;
using testsupport::TestHeaders;

// The helper replyWithLength adds a Content-Length after the given headers, so expected header
// lists end with it: a body of "main" gives 4.
ScriptedReply answer(int status, const std::string& body, const TestHeaders& headers = {}) {
    return ScriptedReply::raw(replyWithLength(status, body, headers));
}

// Recorded targets are whole URLs, so they are parsed before comparing; the query is left out, and
// /a.php?x=1 gives /a.php. A target that is not absolute would break the dereference.
std::string pathOf(const RecordedRequest& r) { return Uri::parseAbsolute(r.target)->path; }

// Members are built in the order written, and that order matters: the server's callback uses
// handler, and fetch needs the server's address. They are destroyed in reverse, so the session
// goes before the server and the server before the handler it calls.
class PageFetch : public ::testing::Test {
protected:
    std::function<ScriptedReply(const RecordedRequest&)> handler = [](const RecordedRequest& r) {
        return answer(200, "page " + r.target);
    };
    // Looks handler up again for each request, so a test can replace it after the server has
    // started. Replace it before the first fetch, while no request is being answered.
    ScriptedServer server{[this](const RecordedRequest& r) { return handler(r); }};
    testsupport::ScopedEnv noProxy{"WENDGATE_USE_PROXY_SERVER", nullptr};
    FetchSession fetch{server.url("/")};

    // Runs the waiter on the spot, so this blocks until the page is there and passes on any
    // failure. Tests that need the waiter itself call fetchPage directly.
    FetchResultType get(const std::string& url, bool stateChanging = false) {
        return fetchPage(fetch.ref, mkUri(url), std::nullopt, stateChanging)();
    }
};

TEST_F(PageFetch, SendsTheSessionCookieAndLogsEachReplyInTheHttpLog) {
    handler = [](const RecordedRequest& r) { return answer(200, r.method + " " + r.body, {{"X-Kind", "page"}}); };
    UtcTime before = fetch.session().lastResponseTime->read();
    FetchResultType page = get("/main.php?x=1");
    FetchResultType posted =
        fetchPage(fetch.ref, mkUri("/login.php"), FormParameters{{"name", "Me"}, {"password", "secret word"}}, false)();

    EXPECT_EQ(page.resultBody, "GET ");
    EXPECT_EQ(page.resultUri, *Uri::parseAbsolute(server.url("/main.php?x=1")));
    // A page fetch returns the final reply's headers in full, Content-Length included, unlike a
    // login, which filters them.
    EXPECT_EQ(page.resultHeaders, (NameValuePairs{{"X-Kind", "page"}, {"Content-Length", "4"}}));
    // The request carries the real password; the log line does not.
    EXPECT_EQ(posted.resultBody, "POST name=Me&password=secret+word");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, server.url("/main.php?x=1"));
    EXPECT_EQ(requests[0].header("Cookie"), "PHPSESSID=sess1");
    EXPECT_EQ(requests[0].header("User-Agent"), "test-agent");
    // Connections are numbered from 0, so this shows the second request reusing the first one's
    // connection.
    EXPECT_EQ(requests[1].connection, 0);
    EXPECT_GT(fetch.session().lastResponseTime->read(), before);

    auto lines = fetch.httpLogLines();
    ASSERT_EQ(lines.size(), 2u);
    // A line is a bracketed time with one decimal, padded on the left, then the path. The group
    // captures what follows the time, since the time itself differs from run to run.
    std::regex timing(R"(\[ *-?[0-9]+\.[0-9]ms\] (.*))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, timing)) << lines[0];
    // The bracket is at index 0 and the number fills 1 to 8, as in four blanks and 12.3, which
    // puts "ms] " at 9.
    EXPECT_EQ(lines[0].find("ms] "), 9u) << "eight characters of milliseconds";
    EXPECT_EQ(m[1], "/main.php?x=1");
    ASSERT_TRUE(std::regex_match(lines[1], m, timing)) << lines[1];
    // A post's form fields are appended to the path, with the password's value masked and the
    // other fields readable.
    EXPECT_EQ(m[1], R"(/login.php [("name","Me"),("password","***")])");
}

// Nobody waits for the page: its reply is still timed and its redirect
// followed, as soon as the reply is there.
TEST_F(PageFetch, AFetchWhoseWaiterNobodyRunsIsCompletedAllTheSame) {
    handler = [](const RecordedRequest& r) {
        if (pathOf(r) == "/old.php") return answer(302, "", {{"Location", "new.php"}});
        return answer(200, "page " + r.target);
    };
    // The waiter is dropped unrun. The second request can therefore come from nothing but the
    // fetch's own handling of the first reply.
    fetchPage(fetch.ref, mkUri("/old.php"), std::nullopt, false);
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(pathOf(server.requests()[1]), "/new.php");
    // The server sees the second request before the client has its reply and logs it, so the log
    // is polled. The deadline turns a missing line into a failed check instead of an endless loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fetch.httpLogLines().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(fetch.httpLogLines().size(), 2u);
}

TEST_F(PageFetch, ARelativeRedirectIsFollowedOnTheSameConnectionWithTheSessionCookie) {
    handler = [](const RecordedRequest& r) {
        if (pathOf(r) == "/fight.php")
            return answer(302, "",
                          {{"set-cookie", "PHPSESSID=fresh; path=/"},
                           {"X-Other", "1"},
                           {"Location", "main.php"},
                           {"Set-Cookie", "second=2"}});
        return answer(200, "main", {{"X-Main", "m"}});
    };
    StdoutCapture capture;
    FetchResultType page = fetchPage(fetch.ref, mkUri("/fight.php"), FormParameters{{"action", "attack"}}, false)();
    // As with a login, the first cookie alone is printed; second=2 leaves no line. The word "pipe"
    // marks a reply from the session's connection, where a separate request prints "single".
    EXPECT_EQ(capture.finish(), "set-cookie_pipe: PHPSESSID=***\n");

    EXPECT_EQ(page.resultBody, "main");
    EXPECT_EQ(page.resultUri, *Uri::parseAbsolute(server.url("/main.php")));
    // The redirect's cookies and Location come first, in the order received, followed by the final
    // reply's headers in full. X-Other and the redirect's own Content-Length are gone.
    EXPECT_EQ(page.resultHeaders, (NameValuePairs{{"Set-Cookie", "PHPSESSID=fresh; path=/"},
                                                  {"Location", "main.php"},
                                                  {"Set-Cookie", "second=2"},
                                                  {"X-Main", "m"},
                                                  {"Content-Length", "4"}}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].connection, 0);
    // No fetch changes the session's cookie.
    EXPECT_EQ(requests[1].header("Cookie"), "PHPSESSID=sess1");
    EXPECT_EQ(connectionOf(fetch.ref).requestCookie, "PHPSESSID=sess1");
    EXPECT_EQ(fetch.httpLogLines().size(), 2u);
}

TEST_F(PageFetch, AnAbsoluteRedirectIsOneSingleRequestWithTheCutCookieOnlyForTheGameServer) {
    // The other server answers with a redirect too, so a client that followed it would show up as
    // a second request in its record.
    ScriptedServer elsewhere([](const RecordedRequest&) { return answer(302, "moved on", {{"Location", "/x"}}); });
    handler = [&](const RecordedRequest& r) {
        if (pathOf(r) == "/same.php")
            return answer(302, "",
                          {{"Location", server.url("/target.php")},
                           {"Set-Cookie", "PHPSESSID=cut; path=/"},
                           {"Set-Cookie", "ignored=1"}});
        if (pathOf(r) == "/away.php") return answer(302, "", {{"Location", elsewhere.url("/target.php")}});
        return answer(302, "target", {{"Location", "/again.php"}, {"Set-Cookie", "PHPSESSID=single"}});
    };
    StdoutCapture capture;
    FetchResultType same = get("/same.php");
    FetchResultType away = get("/away.php");
    // The first line comes from the reply to /same.php, the second from /target.php fetched on its
    // own. The trip through /away.php sets no cookie and prints nothing.
    EXPECT_EQ(capture.finish(), "set-cookie_pipe: PHPSESSID=***\nset-cookie_single: PHPSESSID=***\n");

    // The further redirect is returned as it is.
    EXPECT_EQ(same.resultBody, "target");
    EXPECT_EQ(same.resultUri, *Uri::parseAbsolute(server.url("/target.php")));
    // The first redirect's headers do not lead the list here, as they do after a relative
    // redirect: the Location in front is the one from /target.php.
    EXPECT_EQ(same.resultHeaders.front(), (std::pair<std::string, std::string>{"Location", "/again.php"}));
    auto requests = server.requests();
    // The three are /same.php, /target.php and /away.php, in that order; the fourth request went
    // to the other server.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(pathOf(requests[1]), "/target.php");
    EXPECT_EQ(requests[1].connection, 1) << "a connection of its own";
    // The redirect's first Set-Cookie, cut at the semicolon, replaces the session's sess1 for this
    // one request. The second cookie, ignored=1, is not sent.
    EXPECT_EQ(requests[1].header("Cookie"), "PHPSESSID=cut");
    EXPECT_EQ(requests[1].header("Connection"), "close");

    EXPECT_EQ(away.resultBody, "moved on");
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    // The other server gets no cookie at all, neither the session's nor one from a redirect.
    EXPECT_EQ(elsewhere.requests()[0].header("Cookie"), std::nullopt);
    // Only the two pipelined requests are timed.
    EXPECT_EQ(fetch.httpLogLines().size(), 2u);
}

TEST(PageFetchOverTls, ARedirectToTheHttpsFormOfTheGameHostKeepsTheCookie) {
    auto& certificates = testsupport::TestCertificates::shared();
    testsupport::ScopedEnv trust("SSL_CERT_FILE", certificates.caFile().c_str());
    testsupport::ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    ScriptedServer secure([](const RecordedRequest&) { return answer(200, "secure page"); },
                          testsupport::ServerOptions{0, testsupport::TlsServerConfig{
                                                            certificates.localhost.certificateFile,
                                                            certificates.localhost.keyFile}});
    // Built by hand from the TLS server's port, so that server has to exist first. The game
    // server's callback refers to this string, so it is declared before that server and outlives
    // it.
    std::string location = "https://127.0.0.1:" + std::to_string(secure.port()) + "/main.php";
    ScriptedServer game([&](const RecordedRequest&) {
        return answer(302, "", {{"Location", location}, {"Set-Cookie", "PHPSESSID=up; path=/"}});
    });
    FetchSession fetch{game.url("/")};
    StdoutCapture capture;
    FetchResultType page = fetchPage(fetch.ref, mkUri("/main.php"), std::nullopt, false)();
    capture.finish();
    EXPECT_EQ(page.resultBody, "secure page");
    ASSERT_EQ(secure.requests().size(), 1u);
    // The scheme and the port both change, yet the cookie goes along, in the value the redirect
    // has just set.
    EXPECT_EQ(secure.requests()[0].header("Cookie"), "PHPSESSID=up");
}

// The session's own pages of an https game server, fetched on its TLS
// connections: a relative redirect stays on them with the session's cookie.
TEST(PageFetchOverTls, ASessionOfAnHttpsServerFetchesAndFollowsRedirectsOverTls) {
    auto& certificates = testsupport::TestCertificates::shared();
    testsupport::ScopedEnv trust("SSL_CERT_FILE", certificates.caFile().c_str());
    ScriptedServer game(
        [](const RecordedRequest& r) {
            if (r.target.ends_with("/old.php")) return answer(302, "", {{"Location", "new.php"}});
            return answer(200, "page " + r.target);
        },
        testsupport::ServerOptions{0, testsupport::TlsServerConfig{certificates.localhost.certificateFile,
                                                                     certificates.localhost.keyFile}});
    FetchSession fetch{game.url("/")};
    FetchResultType page = fetchPage(fetch.ref, mkUri("/old.php"), std::nullopt, false)();
    EXPECT_EQ(page.resultBody, "page " + game.url("/new.php"));
    EXPECT_EQ(page.resultUri, *Uri::parseAbsolute(game.url("/new.php")));
    ASSERT_EQ(game.requests().size(), 2u);
    // A relative redirect needs no second handshake: both requests are on the first TLS
    // connection.
    EXPECT_EQ(game.requests()[1].connection, 0);
    EXPECT_EQ(game.requests()[1].header("Cookie"), "PHPSESSID=sess1");
}

TEST_F(PageFetch, ALocationThatNamesAnotherHostNeverGetsTheSessionCookie) {
    ScriptedServer elsewhere([](const RecordedRequest& r) { return answer(200, "elsewhere " + r.target); });
    std::string hostPort = Uri::parseAbsolute(elsewhere.url("/"))->hostAndPort();
    handler = [&](const RecordedRequest& r) {
        // A Location starting with two slashes names a host, although it has no scheme. Taken for
        // a path, it would be requested from the game server with the session's cookie.
        if (pathOf(r) == "/network-path.php") return answer(302, "", {{"Location", "//" + hostPort + "/a.php"}});
        // The blank makes this Location invalid as a URL. It still has to be recognised as
        // absolute once mended, or the cookie would go along.
        return answer(302, "", {{"Location", "http://" + hostPort + "/b.php?who=Some One"}});
    };
    StdoutCapture capture;
    FetchResultType networkPath = get("/network-path.php");
    FetchResultType mended = get("/mended.php");
    capture.finish();
    EXPECT_EQ(networkPath.resultBody, "elsewhere " + elsewhere.url("/a.php"));
    EXPECT_EQ(mended.resultBody, "elsewhere " + elsewhere.url("/b.php?who=Some+One"));
    ASSERT_EQ(elsewhere.requests().size(), 2u);
    for (const auto& request : elsewhere.requests()) EXPECT_EQ(request.header("Cookie"), std::nullopt);
    EXPECT_EQ(server.requests().size(), 2u) << "nothing for the other host went over the session's connection";
}

TEST_F(PageFetch, ALocationWithABlankIsReportedAndFetchedWithAPlus) {
    handler = [](const RecordedRequest& r) {
        if (pathOf(r) == "/a.php") return answer(302, "", {{"Location", "b.php?who=Some One"}});
        return answer(200, r.target);
    };
    StdoutCapture capture;
    FetchResultType page = get("/a.php");
    // The report quotes the Location as it came, blank included; the request that follows carries
    // the plus.
    EXPECT_EQ(capture.finish(), "parseuriref fail: \"b.php?who=Some One\"\n");
    EXPECT_EQ(page.resultBody, server.url("/b.php?who=Some+One"));
}

TEST_F(PageFetch, RedirectsWithoutALocationOrWithoutEndFail) {
    handler = [](const RecordedRequest& r) {
        // Three ways to fail: a 301 without a Location, a 304, which is handled as a redirect
        // without one, and a page that redirects to itself. The 304 is sent as a bare head, since
        // HTTP gives it no body.
        if (pathOf(r) == "/moved.php") return answer(301, "gone");
        if (pathOf(r) == "/cached.php") return ScriptedReply::raw(testsupport::replyHead(304, {}));
        return answer(302, "", {{"Location", "loop.php"}});
    };
    for (const char* path : {"/moved.php", "/cached.php", "/loop.php"}) {
        SCOPED_TRACE(path);
        Waiter<FetchResultType> waiter = fetchPage(fetch.ref, mkUri(path), std::nullopt, false);
        // Every run of the waiter raises the same failure.
        EXPECT_THROW(waiter(), InternalError);
        EXPECT_THROW(waiter(), InternalError);
    }
    std::size_t loops = 0;
    for (const auto& r : server.requests())
        loops += pathOf(r) == "/loop.php";
    // The page is requested once and then once for each redirect allowed; the reply after that
    // raises the failure. Were the limit 5, six requests would be counted.
    EXPECT_EQ(loops, 1u + maxRelativeRedirects);
}

TEST_F(PageFetch, AFailedRequestRaisesHttpRequestExceptionAndLeavesTheReplyTime) {
    handler = [](const RecordedRequest&) { return ScriptedReply::reset(); };
    UtcTime before = fetch.session().lastResponseTime->read();
    StdoutCapture capture;
    Waiter<FetchResultType> waiter = fetchPage(fetch.ref, mkUri("/broken.php?x=1"), std::nullopt, false);
    // The failure is stored with the waiter, so a second run raises the same exception type with
    // the same kind of message.
    for (int run = 0; run < 2; ++run) {
        try {
            waiter();
            ADD_FAILURE() << "the fetch succeeded";
        } catch (const HttpRequestException& e) {
            // Searching backwards from position 0 makes this a test of the beginning. The message
            // names /broken.php without its query; the text after "exception: " is left open.
            EXPECT_EQ(std::string(e.what()).rfind("Network connection error while loading /broken.php (exception: ", 0),
                      0u)
                << e.what();
        }
    }
    capture.finish();
    // A request without a reply counts for nothing here: the reply time stays and no log line is
    // written.
    EXPECT_EQ(fetch.session().lastResponseTime->read(), before);
    EXPECT_TRUE(fetch.httpLogLines().empty());
}

TEST_F(PageFetch, CheckedFetchesCompareOnlyThePath) {
    handler = [](const RecordedRequest& r) {
        std::string path = pathOf(r);
        // The redirect changes the query from x=1 to x=2 but not the path, so the fetch passes the
        // check. The test on x=1 also keeps the second request from being redirected again.
        if (path == "/a.php" && r.target.ends_with("x=1")) return answer(302, "", {{"Location", "a.php?x=2"}});
        if (path == "/to-login.php") return answer(302, "", {{"Location", "login.php"}});
        if (path == "/to-maint.php") return answer(302, "", {{"Location", "/maint.php"}});
        if (path == "/to-other.php") return answer(302, "", {{"Location", "other.php"}});
        // Posts go through the page fetcher, which refetches the status.
        if (path == "/api.php") return answer(200, "{}");
        return answer(200, "at " + path);
    };
    StdoutCapture capture;
    EXPECT_EQ(rawGet("/a.php?x=1", fetch.ref), "at /a.php");
    EXPECT_EQ(rawGetPage("/a.php?x=1", fetch.ref), "at /a.php");
    EXPECT_EQ(rawPost("/a.php", {{"k", "v"}}, fetch.ref), "at /a.php");
    EXPECT_THROW(rawGet("/to-login.php", fetch.ref), NotLoggedInException);
    EXPECT_THROW(rawGetPage("/to-maint.php", fetch.ref), NotLoggedInException);
    // Landing on the login or maintenance page raises NotLoggedInException without a printed line,
    // unlike the mismatches below.
    EXPECT_EQ(capture.finish(), "");

    std::string other = server.url("/other.php");
    struct Case {
        std::function<std::string()> fetch;
        std::string line;
    };
    // Both gets print the whole URL they reached, the post only its path. A post that lands on
    // login.php is handled as a mismatch, where rawGet above raised NotLoggedInException.
    for (const Case& c : {Case{[&] { return rawGet("/to-other.php", fetch.ref); },
                               "got uri: " + other + " when raw-getting /to-other.php\n"},
                          Case{[&] { return rawGetPage("/to-other.php", fetch.ref); },
                               "got uri: " + other + " when raw-getting /to-other.php\n"},
                          Case{[&] {
                                   return rawPost("/to-login.php", {{"k", "v"}}, fetch.ref);
                               },
                               "got uri: /login.php when posting /to-login.php\n"}}) {
        StdoutCapture lines;
        try {
            c.fetch();
            ADD_FAILURE() << "no mismatch for " << c.line;
        } catch (const UrlMismatchException& e) {
            EXPECT_NE(std::string(e.what()).find("Error loading URL: /to-"), std::string::npos) << e.what();
        }
        EXPECT_EQ(lines.finish(), c.line);
    }
}

TEST_F(PageFetch, AStateChangingFetchEmptiesTheStatusCacheAndRefetchesItBehindThePage) {
    const std::string status = R"({"status":{"name":"Me"},"inventory":{}})";
    // Holds back the status reply until the test has looked at the cache. Without it the
    // background fetch could fill the new cell before the check that it is empty.
    std::promise<void> checked;
    std::shared_future<void> released = checked.get_future().share();
    handler = [&](const RecordedRequest& r) {
        if (pathOf(r) == "/api.php") {
            released.wait();
            return answer(200, status);
        }
        // The page's reply waits until the status request is behind it.
        return answer(200, "page").once("/api.php?what=status,inventory", 1);
    };
    // Keeps hold of the current cell and gives it a known text, so that the test can tell a
    // replaced cell from an emptied one.
    ApiStatusCell old = fetch.session().apiStatusCache->read();
    old->take();
    old->put(ApiStatus("old status"));

    Waiter<FetchResultType> page = fetchPage(fetch.ref, mkUri("/adventure.php?snarfblat=1"), std::nullopt, true);
    EXPECT_EQ(fetch.cachedStatus(), std::nullopt);
    // The cache got a new cell and the old one was left alone: whoever already holds it can still
    // read the status from before.
    EXPECT_EQ(old->tryRead().value().value().text(), "old status");
    // Has to come after the two checks above and before anything that waits for the status, which
    // would otherwise block for good.
    checked.set_value();
    EXPECT_EQ(page().resultBody, "page");

    ASSERT_TRUE(server.waitForRequests(2));
    auto requests = server.requests();
    EXPECT_EQ(pathOf(requests[0]), "/adventure.php");
    EXPECT_EQ(requests[1].target,
              server.url("/api.php?what=status,inventory&for=wendgate+3.0-beta-5+by+Brannock&format=json"));
    // The status request shares the page's connection, so it is answered after the page and shows
    // the state the page left behind.
    EXPECT_EQ(requests[1].connection, 0);
    // The background fetch fills the new cell.
    auto filled = runApiStatusFetcher(fetch.ref);
    EXPECT_EQ(filled.text(), status);
    // Still two requests: the fetcher waited for the cell being filled and did not ask the server
    // again.
    EXPECT_EQ(server.requests().size(), 2u);
}

// A page that changes nothing brings the same status back: it is not
// parsed again. A changed one is.
TEST_F(PageFetch, AStatusRefetchedUnchangedSharesTheParseOfTheOneBefore) {
    std::string status = R"({"status":{"name":"Me","turnsplayed":1},"inventory":{}})";
    handler = [&](const RecordedRequest& r) { return answer(200, pathOf(r) == "/api.php" ? status : "page"); };
    // Returns the address of the parsed status, so equal results mean the same parse and not just
    // equal content. Waiting for the status here also means no request is under way when the test
    // changes the text.
    auto parsedAfter = [&](const std::string& page) {
        get(page, true);
        return runApiStatusFetcher(fetch.ref).parsed();
    };
    const JsonValue* first = parsedAfter("/inventory.php");
    EXPECT_EQ(parsedAfter("/charpane.php"), first);
    status = R"({"status":{"name":"Me","turnsplayed":2},"inventory":{}})";
    const JsonValue* changed = parsedAfter("/adventure.php");
    // The first address is compared but not followed, so it does not matter whether that parse
    // still exists.
    EXPECT_NE(changed, first);
    EXPECT_EQ(changed->find("status")->find("turnsplayed")->asRoundedInteger(), 2);
}

TEST_F(PageFetch, AFailingBackgroundStatusFetchIsPrintedAndDoesNotHarmThePage) {
    handler = [](const RecordedRequest& r) { return answer(200, pathOf(r) == "/api.php" ? "oops" : "page"); };
    StdoutCapture capture;
    EXPECT_EQ(get("/inv_use.php?which=3", true).resultBody, "page");
    // The status fails in the background, possibly after the page has returned. This waits for the
    // last line expected, so that the capture does not end too early.
    EXPECT_TRUE(capture.waitFor("status retrieval connection error: Error loading API, page returned: oops\n"));
    EXPECT_EQ(capture.finish(),
              "API status,inventory returned:\n  ===\n\noops\n\n  ===\n\n\n"
              "status retrieval connection error: Error loading API, page returned: oops\n");
}

}  // namespace
}  // namespace KoL
