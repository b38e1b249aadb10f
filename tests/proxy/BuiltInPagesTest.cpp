/*
 * Calls the handlers of the proxy's own pages directly, without a socket, and checks both the
 * answer and what it did to session and state. The fixture loads the state once for each test and
 * builds every request on that same context, so a later request sees what an earlier one changed.
 * The order of calls within a test therefore matters. The last test needs no fixture: it checks
 * how a log's name is cut out of a URI.
 */
#include "proxy/BuiltInPages.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "kol/Command.h"
#include "proxy/PageFetchers.h"
#include "proxy/PageParameters.h"
#include "proxy/PipelineFixture.h"
#include "proxy/StateReload.h"
#include "state/StateStore.h"
#include "support/Process.h"

namespace wendgate {
namespace {

const std::string plainHeads = "Content-Type: text/html; charset=UTF-8|Cache-Control: no-cache";

// Joins the headers as "Name: value" with "|" between them, in the order of the response, so a
// comparison also fixes the order and shows any extra header.
std::string headsOf(const KoL::HttpResponse& response) {
    std::string text;
    for (const auto& header : response.headers) text += (text.empty() ? "" : "|") + header.name + ": " + header.value;
    return text;
}

class BuiltInPages : public proxytest::PipelineTest {
protected:
    // Without a form the request has none at all (nullopt), while an empty FormParameters gives it
    // a form with no fields. The state is loaded on the first call only; loading again would
    // replace the context that earlier requests worked on.
    BuiltInPageRequest request(const std::string& uri, KoL::OptFormParameters form = std::nullopt) {
        KoL::ProcessingRefStuff set = chatFetchFunctions();
        set.rawFetcher = pageRawFetcher;
        if (!loaded_) loaded_ = reloadState(pageRequest(), set);
        KoL::Uri parsed = KoL::mkUri(uri);
        return BuiltInPageRequest{*loaded_, parsed, form, allParameters(parsed, form)};
    }

private:
    // Empty until the first request(). GoogleTest makes a new fixture object for each test, so
    // nothing loaded here carries over to the next.
    std::optional<KoL::RefType> loaded_;
};

TEST_F(BuiltInPages, ClearingTheScriptCacheEmptiesTheSessionsMap) {
    auto page = request("/custom-clear-lua-script-cache?pwd=0123abcd");
    // The entry holds a null instance, which is enough here: the map only has to be non-empty
    // before the page runs.
    KoL::sessionDataOf(page.ref).luaInstanceCache->write({{{"scripts/printer.lua", "printer"}, nullptr}});
    KoL::HttpResponse answer = clearLuaScriptCachePage(page);
    EXPECT_EQ(answer.code, (KoL::StatusCode{2, 0, 0}));
    EXPECT_EQ(headsOf(answer), plainHeads);
    EXPECT_EQ(answer.body, "Cleared Lua script cache.");
    EXPECT_TRUE(KoL::sessionDataOf(page.ref).luaInstanceCache->read().empty());
}

TEST_F(BuiltInPages, StoringAndLoadingTheSettingsSayWhatTheyDid) {
    auto page = request("/custom-store-settings");
    EXPECT_EQ(loadSettingsPage(page).body, "Error: No wendgate settings stored on server.");
    game.setActionBar(R"({"note":"\u00e9"})");
    KoL::HttpResponse stored = storeSettingsPage(page);
    std::string bar = game.actionBar();
    EXPECT_EQ(stored.body, "Stored " + std::to_string(bar.size() - 1) + " bytes.") << bar;
    EXPECT_EQ(loadSettingsPage(page).body, R"(Settings loaded: ["account","skills","ascension flags","day flags"].)");
}

TEST_F(BuiltInPages, TheSettingsActionSetsAndRemovesVariablesOfTheNamedKind) {
    // Each call builds a new request on the shared context, so with({}) reads the state that the
    // action before it left.
    auto with = [&](KoL::FormParameters form) { return request("/custom-settings", form); };
    applySettingsAction(with({{"action", "set state"}, {"stateset", "character"}, {"name", "a"}, {"value", "1"}}));
    EXPECT_EQ(getState(with({}).ref, "character", "a"), "1");
    applySettingsAction(with({{"action", "set state"}, {"stateset", "character"}, {"value", "2"}}));
    EXPECT_EQ(getState(with({}).ref, "character", "a"), "1") << "no name, no change";
    applySettingsAction(with({}));
    applySettingsAction(with({{"action", "set state"}, {"stateset", "character"}, {"name", "a"}, {"value", ""}}));
    EXPECT_EQ(getState(with({}).ref, "character", "a"), std::nullopt);

    // The request kind stays in memory.
    applySettingsAction(with({{"action", "set state"}, {"stateset", "request"}, {"name", "r"}, {"value", "x"}}));
    EXPECT_EQ(getState(with({}).ref, "request", "r"), "x");

    EXPECT_THROW(applySettingsAction(with({{"action", "reset"}})), KoL::InternalError);
    try {
        // EXPECT_THROW checks only the type, so this case catches the exception by hand to compare
        // its text as well.
        applySettingsAction(with({{"action", "set state"}, {"stateset", "fight"}, {"name", "n"}, {"value", "v"}}));
        ADD_FAILURE() << "an unknown kind must fail";
    } catch (const KoL::InternalError& e) {
        EXPECT_EQ(std::string(e.what()), "InternalError \"Invalid state table type: fight\"");
    }
    drainDatabases();
    // No row is left: "a" was removed by its empty value, and "r" belongs to the request kind,
    // which does not reach this table.
    EXPECT_EQ(sqlite(stateDbPath(), "SELECT count(*) FROM character;"), "0\n");
}

TEST(LogNames, TheValueOfWhichRunsToTheFirstFullStopOfTheRawQuery) {
    // The query is neither split at "&" nor decoded: "which=a&which=b" gives "a&which=b", and
    // "My+Name%21" keeps its plus and percent sign. "which=" need not start a parameter, as
    // "everywhich=x" shows, but a second one after a full stop leaves no name.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/custom-logs", std::nullopt},
        {"/custom-logs?which=Tester-12", "Tester-12"},
        {"/custom-logs?which=Tester-12.ascension-log.sqlite3", "Tester-12"},
        {"/custom-logs?which=a.b&which=c", std::nullopt},
        {"/custom-logs?which=a&which=b", "a&which=b"},
        {"/custom-logs?which=My+Name%21&sort=1", "My+Name%21&sort=1"},
        {"/custom-logs?everywhich=x", "x"},
    };
    for (const auto& [uri, name] : cases) EXPECT_EQ(logNameOf(KoL::mkUri(uri)), name) << uri;
}

}  // namespace
}  // namespace wendgate
