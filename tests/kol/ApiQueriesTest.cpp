/*
 * Asks a scripted game server for status, items, player ids and the character pane, and checks the
 * URLs requested as well as the values read back. The fixture answers by path from two maps that a
 * test may change before it fetches, and a fetch session bound to that server carries the queries.
 * Status readers share one cached reply, so several tests count requests or parses to show that
 * reading again costs nothing. Replies of the wrong shape and unexpected redirects must reach the
 * caller as exceptions.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kol/Api.h"
#include "kol/ApiInfo.h"
#include "base/Exceptions.h"
#include "base/Json.h"
#include "kol/Info.h"
#include "support/FetchSession.h"
#include "support/Process.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"

namespace KoL {
namespace {

using testsupport::RecordedRequest;
using testsupport::replyWithLength;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
using testsupport::StdoutCapture;

// Shaped like the game's reply to what=status,inventory: most numbers come
// as strings, some as numbers, some members are null or nested.
const std::string statusReply =
    R"({"status":{"playerid":"1234567","name":"Tester Two","hardcore":"0","ascensions":"11","path":"0",)"
    R"("sign":"Wombat","roninleft":"0","casual":"0","drunk":"3","full":"5","turnsplayed":"4321","familiar":"1",)"
    R"("hp":"120","mp":"50","meat":"12345","adventures":"120","level":"13","daysthisrun":2.5,"pwd":"0123456789abcdef0123456789abcdef",)"
    R"("equipment":{"hat":"1234","weapon":0},"stickers":[0,0,0],"flag_config":{"lazyinventory":0},)"
    R"("eleronkey":null,"rawmuscle":"2000"},)"
    R"("inventory":{"25":"3","1234":2,"641":"1","7":2.5}})";

// Replies by path; everything the game is asked is recorded.
class Api : public ::testing::Test {
protected:
    // Both maps are declared before the server because its handler reads them; members are
    // destroyed in reverse order, so they also outlive it.
    std::map<std::string, std::string> replies{{"/api.php", statusReply}};
    std::map<std::string, std::string> redirects;  // path to location
    ScriptedServer server{[this](const RecordedRequest& r) {
        // The recorded target is a full URL, and only its path is used for the lookup, so the
        // query does not affect which reply is chosen.
        std::string path = Uri::parseAbsolute(r.target)->path;
        // A redirect wins over a reply for the same path, which lets a test override the status
        // reply without removing it.
        if (auto to = redirects.find(path); to != redirects.end())
            return ScriptedReply::raw(replyWithLength(302, "", {{"Location", to->second}}));
        auto found = replies.find(path);
        // An unknown path gets an empty page with status 200, not an error.
        return ScriptedReply::raw(replyWithLength(200, found == replies.end() ? "" : found->second));
    }};
    // Needs the server's URL, so it has to stay below the server.
    testsupport::FetchSession fetch{server.url("/")};

    // Call it only after a request has been made, since back() on an empty list is undefined.
    std::string lastTarget() { return server.requests().back().target; }
};

TEST_F(Api, TheStatusReplyIsReturnedAsSentAndReadThroughTheCache) {
    // This call goes to the server and leaves the cache empty, which is why the count at the end
    // is two and not one.
    EXPECT_EQ(getStatus(fetch.ref).text(), statusReply);
    EXPECT_EQ(lastTarget(),
              server.url("/api.php?what=status,inventory&for=wendgate+3.0-beta-5+by+Brannock&format=json"));

    ApiInfo info = getApiInfo(fetch.ref);
    EXPECT_EQ(info.apiCharName(), "Tester Two");
    // The reply says 11 ascensions finished, so the current one is number 12.
    EXPECT_EQ(info.apiAscension(), 12);
    EXPECT_EQ(info.apiTurnsPlayed(), 4321);
    EXPECT_EQ(info.apiDaysThisRun(), 2) << "a half rounds to the even neighbour";
    EXPECT_EQ(info.apiPwd(), "0123456789abcdef0123456789abcdef");
    // Counts come as strings or numbers and keep the order of the reply. The 2.5 rounds to 2, as
    // the days above do.
    EXPECT_EQ(getInventoryCounts(fetch.ref),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{25, 3}, {1234, 2}, {641, 1}, {7, 2}}));
    EXPECT_EQ(getCharStatusObj(fetch.ref).find("equipment")->find("hat")->asString(), "1234");
    // One fetch of getStatus above, one to fill the cache for the rest.
    EXPECT_EQ(server.requests().size(), 2u);
}

// Every reader of a page load's status (the state reload, the log's file
// name, the pwd check, the scripts) reads the one parse made when the reply
// arrived.
TEST_F(Api, AFetchedStatusIsParsedOnceHoweverOftenItIsRead) {
    // Counting starts before the first fetch, so the one parse made when the reply arrives is
    // included.
    JsonParseCount count;
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(getApiInfo(fetch.ref).apiCharName(), "Tester Two");
        EXPECT_EQ(getCharStatusObj(fetch.ref).find("level")->asString(), "13");
        EXPECT_EQ(getInventoryObj(fetch.ref).members().size(), 4u);
        EXPECT_EQ(getInventoryCounts(fetch.ref).size(), 4u);
    }
    EXPECT_EQ(count.parses(), 1);
    EXPECT_EQ(server.requests().size(), 1u);
}

// The ascension number is the count plus one: at the top of the range that
// must be a parse error of that field alone, never a signed overflow.
TEST(ApiInfoFields, OutOfRangeNumbersFailOnlyTheirOwnField) {
    // An empty ascension stands for a value that must fail when it is read.
    struct Case {
        std::string ascensions;
        std::optional<std::int64_t> ascension;
    };
    // 9223372036854775807 is the largest signed 64-bit value and has no successor, so it fails as
    // a number and as a string. One less gives exactly that largest value, and -1 gives 0.
    for (const Case& c : {Case{"9223372036854775807", std::nullopt}, Case{"\"9223372036854775807\"", std::nullopt},
                          Case{"9223372036854775808", std::nullopt}, Case{"1e300", std::nullopt},
                          Case{"9223372036854775806", 9223372036854775807}, Case{"-1", 0}}) {
        SCOPED_TRACE(c.ascensions);
        // Building the info must succeed even with a bad ascension number; the error waits until
        // that field is asked for.
        ApiInfo info = ApiInfo::fromStatus(ApiStatus(R"({"status":{"name":"Tester","ascensions":)" + c.ascensions +
                                                     R"(,"daysthisrun":"9223372036854775807"}})"));
        if (c.ascension) {
            EXPECT_EQ(info.apiAscension(), *c.ascension);
        } else {
            try {
                info.apiAscension();
                ADD_FAILURE() << "no failure";
            } catch (const InternalError& e) {
                EXPECT_EQ(e.message(), "Error parsing API number ascensions: out of range");
            }
        }
        EXPECT_EQ(info.apiCharName(), "Tester");
        // The same largest value is fine here, because nothing is added to the days.
        EXPECT_EQ(info.apiDaysThisRun(), 9223372036854775807);
    }
}

TEST_F(Api, RepliesThatAreNotWhatWasAskedForArePrintedAndRaised) {
    struct Case {
        std::string reply;
        bool statusRejects, itemRejects;
    };
    // Text that is not JSON fails both queries. An array is valid JSON but not an object, so only
    // the status query refuses it, and an empty object passes both because members are not checked
    // at this point.
    for (const Case& c :
         {Case{"<html>Not logged in</html>", true, true}, Case{"[1,2]", true, false}, Case{"{}", false, false}}) {
        SCOPED_TRACE(c.reply);
        replies["/api.php"] = c.reply;
        StdoutCapture capture;
        try {
            getStatus(fetch.ref);
            // Reached only when nothing was thrown, so it fails for a reply that should have been
            // refused.
            EXPECT_FALSE(c.statusRejects);
        } catch (const ApiPageException& e) {
            EXPECT_TRUE(c.statusRejects);
            EXPECT_EQ(std::string(e.what()), "Error loading API, page returned: " + c.reply);
        }
        try {
            getItemInfoObj(1234, fetch.ref);
            EXPECT_FALSE(c.itemRejects);
        } catch (const ApiPageException&) {
            EXPECT_TRUE(c.itemRejects);
        }
        // The expected output is built in the order of the calls, status before item, and a query
        // that accepts its reply adds nothing.
        std::string expected;
        if (c.statusRejects) expected += "API status,inventory returned:\n  ===\n\n" + c.reply + "\n\n  ===\n\n\n";
        if (c.itemRejects) expected += "API item returned:\n  ===\n\n" + c.reply + "\n\n  ===\n\n\n";
        EXPECT_EQ(capture.finish(), expected);
    }
}

TEST_F(Api, AnItemIsAskedForByItsIdAndMayBeAnyJson) {
    replies["/api.php"] = R"({"name":"seal tooth","descid":"123456789","power":null})";
    JsonValue item = getItemInfoObj(1234, fetch.ref);
    EXPECT_EQ(item.find("name")->asString(), "seal tooth");
    // The id goes at the end, after the parameters that the status query also sends.
    EXPECT_EQ(lastTarget(), server.url("/api.php?what=item&for=wendgate+3.0-beta-5+by+Brannock&format=json&id=1234"));
}

TEST_F(Api, FetchFailuresReachTheCaller) {
    redirects["/api.php"] = "/login.php?notloggedin=1";
    redirects["/charpane.php"] = "/afterlife.php";
    // A redirect to the login page has an exception of its own, while a redirect to another page,
    // as below, is a mismatch that also prints where the fetch ended up.
    EXPECT_THROW(getStatus(fetch.ref), NotLoggedInException);
    StdoutCapture capture;
    EXPECT_THROW(getCharpane(fetch.ref), UrlMismatchException);
    EXPECT_EQ(capture.finish(), "got uri: " + server.url("/afterlife.php") + " when raw-getting /charpane.php\n");
}

TEST_F(Api, APlayerIdNeedsExactlyOneLinkInTheWhoisReply) {
    const std::string link = R"(<a target=mainpane href="showplayer.php?who=)";
    struct Case {
        std::string reply;
        std::optional<std::int64_t> id;
    };
    // Two links give no id even when both name player 2345, because the links are counted and not
    // compared.
    for (const Case& c : {Case{"<font color=green>Unknown player.</font>", std::nullopt},
                          Case{"<b>" + link + R"(2345">Some Name&amp;Co</a></b> (#2345)", 2345},
                          Case{link + R"(2345">a</a>, )" + link + R"(2345">a</a>)", std::nullopt},
                          Case{link + R"(2345">a</a>, )" + link + R"(77">b</a>)", std::nullopt}}) {
        SCOPED_TRACE(c.reply);
        replies["/submitnewchat.php"] = c.reply;
        // The request needs the pwd value, which comes from the status reply, so that path must
        // keep its normal answer in this test.
        EXPECT_EQ(getPlayerId("Some Name&Co", fetch.ref), c.id);
        // The name is encoded for the query: blanks become plus signs and the ampersand becomes
        // %26, as a bare one would end the graf parameter.
        EXPECT_EQ(lastTarget(),
                  server.url("/submitnewchat.php?pwd=0123456789abcdef0123456789abcdef&graf=/whois+Some+Name%26Co"));
    }
}

TEST_F(Api, TheCharacterPaneIsThePageAsFetched) {
    replies["/charpane.php"] = "<html>pane</html>";
    EXPECT_EQ(getCharpane(fetch.ref), "<html>pane</html>");
    // The pane is asked for by its bare path, with no query added.
    EXPECT_EQ(lastTarget(), server.url("/charpane.php"));
}

}  // namespace
}  // namespace KoL
