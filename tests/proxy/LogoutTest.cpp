// A logout reaches the game whatever keeps the settings from the game's
// action-bar store: the failure is reported and the state stays in the
// local database.

#include <gtest/gtest.h>

#include <filesystem>

#include "kol/Command.h"
#include "kol/ConnectionManager.h"
#include "proxy/PageProcessing.h"
#include "proxy/PipelineFixture.h"
#include "proxy/RequestHandler.h"
#include "state/StateStore.h"
#include "support/Process.h"

namespace wendgate {
namespace {

using namespace std::chrono_literals;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

// Logs out through the whole request handler with the shipped scripts in place. Each case breaks
// only the exchange with the action-bar store, so a logout that fails to arrive can be blamed on
// nothing else.
class Logout : public proxytest::PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        std::filesystem::copy(WENDGATE_TEST_DATA_DIR "/scripts", workDir.file("scripts"));
    }
};

TEST_F(Logout, AFailedStoreOfTheSettingsIsReportedAndTheLogoutStillReachesTheGame) {
    struct Case {
        const char* what;
        ScriptedReply store;
    };
    // Four ways for the store to fail: a page that is no JSON, JSON of the wrong shape, a broken
    // connection and a reply that comes too late.
    const Case cases[] = {
        {"an error page", ScriptedReply::raw(testsupport::replyWithLength(200, "<html>The game is down.</html>"))},
        {"a JSON array", ScriptedReply::raw(testsupport::replyWithLength(200, "[1,2]"))},
        {"a reset connection", ScriptedReply::reset()},
        // Not complete within the reply limit, which the test sets short.
        {"an answer that never comes", ScriptedReply::raw(testsupport::replyWithLength(200, "{}")).delayed(3s)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy: the stand-in's threads may still call it after the loop.
        game.setOverride([store = c.store](const RecordedRequest& r) -> std::optional<ScriptedReply> {
            if (testsupport::StandInGame::pathAndQueryOf(r.target).starts_with("/actionbar.php")) return store;
            return std::nullopt;
        });
        KoL::RefType session = pageRequest();
        KoL::ConnectionManagerOptions options;
        options.limits.reply = 300ms;
        // Swapped in before the state is loaded, so every later request of this session runs under
        // the 300 ms limit. The last case's reply comes after 3 s, ten times that.
        session.otherStuff.connectionData->requestQueue = KoL::connectionManager(game.url("/"), options);
        setState(loadstate(session), "ascension", "favourite", "bread");
        std::size_t logoutsBefore = game.requestsFor("/logout.php").size();

        testsupport::StdoutCapture out;
        KoL::HttpResponse answer = requestHandler(DataFreshnessCheck([] {}), KoL::mkUri("/logout.php"), std::nullopt,
                                                  session);
        std::string printed = out.finish();
        EXPECT_EQ(answer.code, (KoL::StatusCode{2, 0, 0}));
        EXPECT_EQ(game.requestsFor("/logout.php").size(), logoutsBefore + 1);
        EXPECT_NE(printed.find("Could not store the settings on the server before the logout (they stay in the "
                               "local database): "),
                  std::string::npos)
            << printed;
        // The line of a successful store must be absent, or the failure would be reported as a
        // success too.
        EXPECT_EQ(printed.find("stored settings on server ("), std::string::npos) << printed;
        // The setting is written through a database actor; without the drain, the query below
        // could run before the row is there.
        drainDatabases();
        EXPECT_EQ(sqlite(stateDbPath(), "SELECT value FROM ascension_12 WHERE name = 'favourite';"), "bread\n");
    }
}

}  // namespace
}  // namespace wendgate
