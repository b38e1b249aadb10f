#include "proxy/PageFetchers.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "base/Threads.h"
#include "kol/Command.h"
#include "proxy/PipelineFixture.h"
#include "proxy/StateReload.h"
#include "state/StateStore.h"
#include "support/Process.h"

namespace wendgate {
namespace {

using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

// The page set without its page scripts: what the reload and the settings
// store need of it.
KoL::ProcessingRefStuff rawPageSet() {
    KoL::ProcessingRefStuff set = chatFetchFunctions();
    // The chat set is the base, and only its raw fetcher is replaced by the one that renews the
    // status and logs the page.
    set.rawFetcher = pageRawFetcher;
    return set;
}

class PageFetchers : public proxytest::PipelineTest {};

TEST_F(PageFetchers, ConcurrentStatusWaitersOnOneCellMakeOneRequestAndAFailureIsTriedAgain) {
    KoL::RefType ref = pageRequest();
    ref.processingStuff = chatFetchFunctions();
    auto gate = std::make_shared<KoL::OneShot<KoL::Unit>>();
    game.setOverride([gate](const RecordedRequest&) -> std::optional<ScriptedReply> {
        // The reply is held back until both waiters have been started, so that they can meet the
        // same unfinished request. A reply that came at once could be cached before the second one
        // asked.
        gate->wait();
        return std::nullopt;
    });
    KoL::Waiter<KoL::ApiStatus> status = cachedApiStatus(ref);
    auto first = KoL::forkWaiter(status);
    auto second = KoL::forkWaiter(status);
    gate->set({});
    EXPECT_EQ(first().text(), testsupport::statusText(game.character()));
    EXPECT_EQ(second().text(), first().text());
    EXPECT_EQ(game.requestsFor("/api.php").size(), 1u);

    // A failed fetch leaves the cell empty: the next run asks again.
    KoL::RefType loggedOut = pageRequest("PHPSESSID=other", false);
    loggedOut.processingStuff = chatFetchFunctions();
    KoL::Waiter<KoL::ApiStatus> missing = cachedApiStatus(loggedOut);
    EXPECT_THROW(missing(), KoL::NotLoggedInException);
    game.logIn("PHPSESSID=other");
    EXPECT_EQ(missing().text(), testsupport::statusText(game.character()));
}

TEST_F(PageFetchers, TheRawPageFetchRenewsTheStatusCellAndLogsTheRetrieval) {
    KoL::RefType ref = pageRequest();
    ref.processingStuff = rawPageSet();
    // The cell is filled beforehand, so the page fetch has a status to replace, and the two status
    // requests counted below are this one and the renewal.
    KoL::prefetchApiStatus(ref);
    KoL::ApiStatusCell before = KoL::sessionDataOf(ref).apiStatusCache->read();

    KoL::FetchResultType page =
        pageRawFetcher(ref, KoL::mkUri("/inventory.php?which=1"), KoL::FormParameters{{"password", "x"}})();
    EXPECT_EQ(page.resultBody, "<html><body>page /inventory.php?which=1</body></html>");
    // The session now holds a different cell, not the old one with new contents, so whoever still
    // holds the old cell is not affected.
    EXPECT_NE(KoL::sessionDataOf(ref).apiStatusCache->read(), before);
    // The status is fetched again behind the page.
    ASSERT_TRUE(proxytest::eventually([&] { return game.requestsFor("/api.php").size() == 2u; }));
    // The form fields go into the log line with the password's value masked.
    EXPECT_EQ(logLines("files-downloaded.txt"),
              std::vector<std::string>{"/inventory.php?which=1  Just [(\"password\",\"***\")]"});
}

TEST_F(PageFetchers, AFailedRawFetchRaisesItsFailureOnEveryRun) {
    KoL::RefType ref = pageRequest();
    ref.processingStuff = rawPageSet();
    game.setOverride([](const RecordedRequest& r) -> std::optional<ScriptedReply> {
        if (r.target.ends_with("/broken.php")) return ScriptedReply::reset();
        return std::nullopt;
    });
    KoL::Waiter<KoL::FetchResultType> broken = pageRawFetcher(ref, KoL::mkUri("/broken.php"), std::nullopt);
    // Both stay empty if nothing is thrown. Comparing them with each other would then succeed, so
    // the first is also checked for its expected beginning.
    std::string first, second;
    try {
        broken();
    } catch (const KoL::HttpRequestException& e) {
        first = e.what();
    }
    try {
        // A waiter whose fetch failed raises the failure again, so a caller that comes later
        // learns the same reason.
        broken();
    } catch (const KoL::HttpRequestException& e) {
        second = e.what();
    }
    EXPECT_TRUE(first.starts_with("Network connection error while loading /broken.php")) << first;
    EXPECT_EQ(first, second);
}

TEST_F(PageFetchers, TheChatSetLeavesTheStatusCacheAndTheFilesLogAlone) {
    KoL::RefType ref = pageRequest();
    ref.processingStuff = chatFetchFunctions();
    KoL::ApiStatusCell before = KoL::sessionDataOf(ref).apiStatusCache->read();
    KoL::PageFetchResult page = KoL::pageFetcherOf(ref)(ref, KoL::mkUri("/newchatmessages.php?lasttime=1"), {})();
    EXPECT_FALSE(page.isErrorPage);
    EXPECT_EQ(page.pageText, "<html><body>page /newchatmessages.php?lasttime=1</body></html>");
    EXPECT_EQ(page.pageUri, *KoL::Uri::parseAbsolute(game.url("/newchatmessages.php?lasttime=1")));
    EXPECT_EQ(KoL::sessionDataOf(ref).apiStatusCache->read(), before);
    EXPECT_TRUE(game.requestsFor("/api.php").empty());
    EXPECT_TRUE(logLines("files-downloaded.txt").empty());
}

// A snapshot is copied only when the state changed since the one before.
TEST_F(PageFetchers, TheSnapshotIsAbsentWithoutLoadedStateAndAnEmptyLoadedCellFails) {
    KoL::RefType ref = pageRequest();
    EXPECT_EQ(readStateSnapshot(ref), nullptr);
    // The flag now says that state is loaded while the cell is still empty. This contradiction is
    // raised as an error and not passed off as a request without state.
    ref.stateLoaded = true;
    EXPECT_THROW(readStateSnapshot(ref), KoL::InternalError);
    KoL::StateMaps maps;
    maps.day["fight.round"] = "2";
    // The state goes straight into the cell, so neither the game nor a database takes part in this
    // test.
    KoL::sessionDataOf(ref).stateCell->write(std::make_pair(KoL::StateKey{"Tester", 12, 3, "id"}, maps));
    StateSnapshot before = readStateSnapshot(ref);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(*before, maps);
    // This compares pointers: with nothing changed since, the earlier snapshot itself comes back
    // instead of an equal copy.
    EXPECT_EQ(readStateSnapshot(ref, before), before);
    // This change makes the next snapshot a new one. The earlier one must keep its value 2, as a
    // reader may still be using it.
    setState(ref, "day", "fight.round", "3");
    StateSnapshot after = readStateSnapshot(ref, before);
    EXPECT_EQ(after->day.at("fight.round"), "3");
    EXPECT_EQ(before->day.at("fight.round"), "2") << "a snapshot never changes";
}

TEST(FixFont, MendsEveryBrokenClosingTagAndNothingElse) {
    // Neighbouring broken tags must both be mended, while a correct tag and a tag cut off at the
    // end of the text stay as they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a</fon></fon>b", "a</font></font>b"},
        {"<font color=red>x</font>", "<font color=red>x</font>"},
        {"ends in </fon", "ends in </fon"},
        {"</fon>", "</font>"},
        {"", ""},
    };
    for (const auto& [text, mended] : cases) EXPECT_EQ(fixFont(text), mended) << text;
}

class StateReloading : public proxytest::PipelineTest {};

TEST_F(StateReloading, ALoggedInRequestGetsItsStateAndTheSetInstalled) {
    KoL::RefType reloaded = reloadState(pageRequest(), rawPageSet());
    EXPECT_TRUE(reloaded.stateLoaded);
    ASSERT_TRUE(reloaded.processingStuff.has_value());
    auto held = KoL::sessionDataOf(reloaded).stateCell->read();
    // The optional must be checked before it is used below: an empty cell ends the test here
    // instead of being dereferenced.
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->first.characterName, "Tester");
    EXPECT_EQ(held->second.session.at("pwd"), "0123abcd");
}

TEST_F(StateReloading, ANotLoggedInRequestGoesOnWithoutState) {
    testsupport::StdoutCapture out;
    KoL::RefType reloaded = reloadState(pageRequest(cookie, false), rawPageSet());
    // The whole output is compared, so the cause has to come first and nothing may be reported
    // twice.
    EXPECT_EQ(out.finish(),
              "The game server answered with its login page: this session is not logged in to the game.\n"
              "loadstate exception: Not logged in\n");
    EXPECT_FALSE(reloaded.stateLoaded);
    // The set is installed without state too, so the request can still fetch its page.
    EXPECT_TRUE(reloaded.processingStuff.has_value());
    EXPECT_FALSE(KoL::sessionDataOf(reloaded).stateCell->read().has_value());
}

}  // namespace
}  // namespace wendgate
