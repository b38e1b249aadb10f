#include "proxy/ServerSettings.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "base/Json.h"
#include "base/Util.h"
#include "proxy/PageFetchers.h"
#include "proxy/PipelineFixture.h"
#include "proxy/StateReload.h"
#include "state/StateJson.h"
#include "state/StateStore.h"
#include "support/Process.h"

namespace wendgate {
namespace {

class ServerSettings : public proxytest::PipelineTest {
protected:
    // The page set without page scripts: the store's post is a page load.
    KoL::RefType loadedRequest(bool loggedIn = true) {
        KoL::ProcessingRefStuff set = chatFetchFunctions();
        set.rawFetcher = pageRawFetcher;
        return reloadState(pageRequest(cookie, loggedIn), set);
    }

    // The text has to be valid JSON with an object at its top, since the parsed value is used
    // directly.
    std::vector<std::string> memberNames(const std::string& json) {
        std::vector<std::string> names;
        KoL::JsonValue decoded = *KoL::JsonValue::parse(json);
        for (const auto& member : decoded.members()) names.push_back(member.first);
        return names;
    }

    // Fetches go to the same path, so the method is what separates the stores from them.
    std::vector<testsupport::RecordedRequest> posts() {
        std::vector<testsupport::RecordedRequest> found;
        for (auto& r : game.requestsFor("/actionbar.php"))
            if (r.method == "POST") found.push_back(r);
        return found;
    }
};

TEST_F(ServerSettings, TheStoreKeepsTheGamesMembersInOrderAndPutsItsOwnLastOnce) {
    // The action bar already holds the member twice, as an object and as a string. Both have to
    // go, and the new one is put at the end.
    game.setActionBar(
        R"({"wendgate state":{"old":"1"},"pages":[1,2],"name":"Zw\u00f6lf \u00e9t\u00e9","wendgate state":"again","x":null})");
    KoL::RefType ref = loadedRequest();
    setState(ref, "character", "favourite", "bread");
    testsupport::StdoutCapture out;
    std::string stored = storeSettingsOnServer(ref);
    EXPECT_TRUE(out.finish().starts_with("new server settings timestamp: "));

    EXPECT_EQ(memberNames(stored), (std::vector<std::string>{"pages", "name", "x", "wendgate state"}));
    auto decoded = KoL::JsonValue::parse(stored);
    EXPECT_EQ(decoded->find("name")->asString(), "Zw\xc3\xb6lf \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(*decoded->find("wendgate state"), makeStateJSON(ref, 100));

    auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    // The bar field must equal the returned string exactly, which ties what the caller gets to
    // what the game was sent.
    EXPECT_EQ(KoL::decodeFormFields(sent[0].body),
              (KoL::FormParameters{
                  {"action", "set"}, {"for", "wendgate 3.0-beta-5 by Brannock"}, {"format", "json"}, {"bar", stored}}));
    auto fetches = game.requestsFor("/actionbar.php");
    EXPECT_EQ(testsupport::StandInGame::pathAndQueryOf(fetches.at(0).target),
              "/actionbar.php?action=fetch&for=wendgate+3.0-beta-5+by+Brannock&format=json");
    EXPECT_EQ(characterCount(stored), stored.size() - 3) << "three characters take two bytes each";
}

TEST_F(ServerSettings, WhatWasStoredIsLoadedBackIntoMemoryAndTheDatabase) {
    KoL::RefType ref = loadedRequest();
    setState(ref, "character", "favourite", "bread");
    setState(ref, "ascension", "path", "none");
    // The store starts from this bar. No other is set before the load, so the load has to find
    // what the store posted.
    game.setActionBar(R"({"pages":[]})");
    storeSettingsOnServer(ref);

    // With the value gone from memory, the "bread" found below can come only from the load.
    unsetState(ref, "character", "favourite");
    testsupport::StdoutCapture out;
    std::optional<std::string> loaded = loadSettingsFromServer(ref);
    EXPECT_NE(out.finish().find("storing loaded settings.\n"), std::string::npos);
    // The returned text is a JSON list; the two maps set above, character and ascension, are not
    // in it.
    EXPECT_EQ(loaded, R"(["account","skills","ascension flags","day flags"])");
    EXPECT_EQ(getState(ref, "character", "favourite"), "bread");
    EXPECT_EQ(getState(ref, "ascension", "path"), "none");
    // Reads the database file by itself, because getState alone would not show that the loaded
    // value was also written there.
    EXPECT_EQ(sqlite(stateDbPath(), "SELECT name, value FROM character;"), "favourite|bread\n");
}

TEST_F(ServerSettings, AStoreWithoutItsMemberLoadsNothingAndChangesNothing) {
    game.setActionBar(R"({"pages":[]})");
    KoL::RefType ref = loadedRequest();
    setState(ref, "character", "kept", "yes");
    EXPECT_EQ(loadSettingsFromServer(ref), std::nullopt);
    EXPECT_EQ(getState(ref, "character", "kept"), "yes");
}

TEST_F(ServerSettings, AStoreThatIsNoJsonObjectIsNeitherAppliedNorOverwritten) {
    KoL::RefType ref = loadedRequest();
    setState(ref, "character", "kept", "yes");
    // The answers are a page of HTML, nothing at all, valid JSON that is an array, and an object
    // cut off in the middle.
    for (std::string answer : {"<html>maintenance</html>", "", "[1,2]", R"({"wendgate state":{"char)"}) {
        game.setActionBar(answer);
        EXPECT_THROW(loadSettingsFromServer(ref), KoL::InternalError) << answer;
        // The store needs the present members to carry them over. Posting without them would erase
        // the game's own data, so it throws first.
        EXPECT_THROW(storeSettingsOnServer(ref), KoL::InternalError) << answer;
    }
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(getState(ref, "character", "kept"), "yes");
}

TEST_F(ServerSettings, ALoggedOutSessionFailsAsNotLoggedIn) {
    KoL::RefType ref = loadedRequest();
    // The state is loaded before the session changes, so the failure arises in the settings calls
    // and not in loadedRequest().
    game.setNextSessionCookie("PHPSESSID=someoneelse");
    game.logIn("PHPSESSID=someoneelse");
    EXPECT_THROW(loadSettingsFromServer(ref), KoL::NotLoggedInException);
    EXPECT_THROW(storeSettingsOnServer(ref), KoL::NotLoggedInException);
    // The store fails at its fetch, before anything is posted.
    EXPECT_TRUE(posts().empty());
}

}  // namespace
}  // namespace wendgate
