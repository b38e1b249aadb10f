/*
 * Checks the decisions taken on a request from its path, parameters and loaded state: which
 * special page it selects, in which order its parameters are joined, whether its pwd is accepted
 * and whether scripts may run. The first two are tested on plain values. The RequestChecks tests
 * need a state and get it from loaded(). The order of the joined parameters matters to the pwd
 * check, which looks at the first pwd alone.
 */
#include "proxy/RequestDispatch.h"

#include <gtest/gtest.h>

#include "kol/Command.h"
#include "proxy/PageFetchers.h"
#include "proxy/PageParameters.h"
#include "proxy/PipelineFixture.h"
#include "proxy/StateReload.h"
#include "state/StateStore.h"

namespace wendgate {
namespace {

// The form flag changes the result for /login.php: with a form it is the Login page, without one
// it is an ordinary page. Case, a trailing slash and a missing letter all prevent a match.
TEST(RequestDispatch, ExactPathsSelectTheSpecialPages) {
    struct Case {
        std::string path;
        bool form;
        std::optional<SpecialPage> page;
    };
    const std::vector<Case> cases = {
        {"/custom-clear-lua-script-cache", false, SpecialPage::ClearLuaScriptCache},
        {"/custom-load-settings", true, SpecialPage::LoadSettings},
        {"/custom-logs", false, SpecialPage::Logs},
        {"/custom-settings", true, SpecialPage::Settings},
        {"/custom-store-settings", false, SpecialPage::StoreSettings},
        {"/wendgate-automation-script", false, SpecialPage::AutomationScript},
        {"/login.php", true, SpecialPage::Login},
        {"/login.php", false, std::nullopt},
        {"/CUSTOM-LOGS", false, std::nullopt},
        {"/custom-logs/", false, std::nullopt},
        {"/custom-log", false, std::nullopt},
        {"/main.php", true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(specialPageFor(c.path, c.form), c.page) << c.path << " form " << c.form;
    // The query takes no part: the dispatch sees the path alone.
    EXPECT_EQ(specialPageFor(KoL::mkUri("/custom-logs?which=x").path, false), SpecialPage::Logs);
    EXPECT_TRUE(isBuiltInPagePath("/custom-settings"));
    // The path is not built in even though a form sent to it selects a special page.
    EXPECT_FALSE(isBuiltInPagePath("/login.php"));
    EXPECT_FALSE(requiresPwd(SpecialPage::Logs));
    EXPECT_TRUE(requiresPwd(SpecialPage::StoreSettings));
}

TEST(PageParameterLists, QueryParametersComeFirstThenTheFinalUrisThenTheForm) {
    KoL::Uri request = KoL::mkUri("/a.php?x=1&pwd=q");
    KoL::Uri final = *KoL::Uri::parseAbsolute("http://game.test/b.php?y=2");
    KoL::FormParameters form{{"pwd", "body"}, {"z", "3"}};
    // Repeated names are kept, not merged. With pwd=q in the query and pwd=body in the form, the
    // query's value comes first and is the one a check of the first pwd would see.
    EXPECT_EQ(allParameters(request, form),
              (KoL::NameValuePairs{{"x", "1"}, {"pwd", "q"}, {"pwd", "body"}, {"z", "3"}}));
    // The parameters of the final URI go between the two, so y=2 stands after the request's query
    // and before the form.
    EXPECT_EQ(scriptParameters(request, final, form),
              (KoL::NameValuePairs{{"x", "1"}, {"pwd", "q"}, {"y", "2"}, {"pwd", "body"}, {"z", "3"}}));
    EXPECT_EQ(scriptParameters(KoL::mkUri("/a.php"), KoL::mkUri("/b.php"), std::nullopt), KoL::NameValuePairs{});
}

class RequestChecks : public proxytest::PipelineTest {
protected:
    KoL::RefType loaded() { return reloadState(pageRequest(), chatFetchFunctions()); }
};

TEST_F(RequestChecks, ThePwdCheckComparesTheFirstPwdWithTheFormToken) {
    KoL::RefType ref = loaded();
    // One right value is not enough: after a wrong first pwd the correct second one no longer
    // helps, while a wrong second one does no harm. The name is compared with its case.
    const std::vector<std::pair<KoL::NameValuePairs, bool>> cases = {
        {{{"pwd", "0123abcd"}}, true},
        {{{"pwd", "0123abcd"}, {"pwd", "wrong"}}, true},
        {{{"pwd", "wrong"}, {"pwd", "0123abcd"}}, false},
        {{{"pwd", ""}}, false},
        {{{"PWD", "0123abcd"}}, false},
        {{}, false},
    };
    for (const auto& [parameters, passes] : cases) EXPECT_EQ(pwdCheck(ref, parameters), passes);
}

TEST_F(RequestChecks, ScriptsRunUnlessTheStateIsMissingOrTheCharacterSaysExactlyNo) {
    KoL::RefType ref = loaded();
    EXPECT_TRUE(scriptsAllowed(ref));
    // Just the lower-case "no" stops the scripts, so "No" must leave them allowed.
    setState(ref, "character", "run automation scripts", "No");
    EXPECT_TRUE(scriptsAllowed(ref));
    setState(ref, "character", "run automation scripts", "no");
    EXPECT_FALSE(scriptsAllowed(ref));
    // The flag is cleared on a copy, so the unsetState call below still gets a loaded ref.
    KoL::RefType notLoaded = ref;
    notLoaded.stateLoaded = false;
    unsetState(ref, "character", "run automation scripts");
    EXPECT_FALSE(scriptsAllowed(notLoaded));
}

}  // namespace
}  // namespace wendgate
