/*
 * Checks the response builders twice: by the fields of the values they return, and by the bytes
 * curl receives when such a value is written to a connection. Page and redirect answers get the
 * standard headers after the caller's own, while makeResponseWithHeaders adds none.
 */
#include "proxy/Response.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "http/BrowserStream.h"
#include "support/Process.h"
#include "support/Sockets.h"

namespace wendgate {
namespace {

using KoL::HttpHeaders;

const HttpHeaders standard{{"Content-Type", "text/html; charset=UTF-8"}, {"Cache-Control", "no-cache"}};

TEST(ResponseBuilders, StatusHeadersAndBodyAsTheCallerGaveThem) {
    auto page = makeResponse("<html>", {});
    EXPECT_EQ(page.code, (KoL::StatusCode{2, 0, 0}));
    EXPECT_EQ(page.reason, "");
    EXPECT_EQ(page.headers, standard);
    EXPECT_EQ(page.body, "<html>");

    auto own = makeResponse("x", {{"content-type", "text/plain"}, {"X-Mine", "1"}});
    // The standard headers are appended even when the caller gave one of the same name, so
    // Content-Type is there twice, the caller's first.
    EXPECT_EQ(own.headers, (HttpHeaders{{"content-type", "text/plain"}, {"X-Mine", "1"}, standard[0], standard[1]}));

    auto bare = makeResponseWithHeaders("chat", {});
    EXPECT_EQ(bare.code, (KoL::StatusCode{2, 0, 0}));
    EXPECT_TRUE(bare.headers.empty());
    EXPECT_EQ(makeResponseWithHeaders("", {{"A", "1"}}).headers, (HttpHeaders{{"A", "1"}}));

    // Both Location headers stay, in the caller's order.
    auto redirect =
        makeRedirectResponse("", {{"Location", "/from-game"}, {"Set-Cookie", "s=1"}, {"Location", "game.php"}});
    EXPECT_EQ(redirect.code, (KoL::StatusCode{3, 0, 2}));
    EXPECT_EQ(
        redirect.headers,
        (HttpHeaders{
            {"Location", "/from-game"}, {"Set-Cookie", "s=1"}, {"Location", "game.php"}, standard[0], standard[1]}));
}

// What a real client reads from the answer, head included.
std::string servedToCurl(const KoL::HttpResponse& response) {
    testsupport::LoopbackListener listener;
    // runProcess returns only when curl has ended, so the answer has to be served from a second
    // thread. The listener exists before either side starts, and an early connection waits in its
    // queue.
    std::thread server([&] {
        KoL::BrowserStream stream(listener.acceptOne());
        // The request is not read: the answer goes out, then the close waits
        // for curl to finish.
        KoL::writeResponse(stream, response);
        KoL::closeStream(stream);
    });
    auto result = testsupport::runProcess({"curl", "-s", "-S", "-i", listener.url("/page")});
    // The thread uses the listener and the response by reference, so it must end before this
    // function returns.
    server.join();
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return result.output;
}

TEST(ResponseOnTheWire, CurlSeesTheExactHeadAndTheBodyEndedByTheClose) {
    // The expected head gives no length, so curl takes the close as the end of the body.
    EXPECT_EQ(servedToCurl(makeRedirectResponse("", {{"location", "game.php"}})),
              "HTTP/1.1 302 \r\nlocation: game.php\r\nContent-Type: text/html; charset=UTF-8\r\n"
              "Cache-Control: no-cache\r\n\r\n");
    EXPECT_EQ(servedToCurl(makeResponseWithHeaders("Wendgate is alive.", {})),
              "HTTP/1.1 200 \r\n\r\nWendgate is alive.");
}

}  // namespace
}  // namespace wendgate
