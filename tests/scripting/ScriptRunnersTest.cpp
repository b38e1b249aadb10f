/*
 * Runs small Lua scripts through the runners for process-page, printer, automate, chat and
 * intercept, and checks what comes back. A test writes its script into the fixture's session,
 * calls a runner directly or through runScript, and unwraps the outcome with successOf or
 * failureOf. The session's cache of Lua states is shared by the runs within a test, so a test that
 * rewrites a script it has already run replaces the cache first. The last group runs copies of the
 * scripts in the source tree instead of ones written for the test.
 */
#include "scripting/ScriptRunners.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "kol/Command.h"
#include "scripting/ScriptTestHelpers.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/ScriptSession.h"

namespace wendgate {
namespace {

using KoL::mkUri;
using testing::failureOf;
using testing::linesOf;
using testing::successOf;
using testsupport::readFile;
using testsupport::ScriptSession;

class ScriptRunners : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so neither scripts nor cached states carry
    // over from one test to the next.
    ScriptSession s;

    // Runs the runner of the file; an intercepted page reads "<text> <uri>".
    ScriptOutcome<std::string> runScript(const std::string& file, const std::string& page = "",
                                         const KoL::NameValuePairs& parameters = {}) {
        // The two URLs differ in their query, so a runner that mixed up the requested and the
        // final one would show it in the script's table. The bare "x" checks that the query
        // arrives as written.
        const KoL::Uri request = mkUri("/inventory.php?which=2");
        const KoL::Uri final = mkUri("/inventory.php?which=3&x");
        if (file == "process-page.lua") return runProcessPageScript(s.ref, request, final, page, parameters);
        if (file == "printer.lua") return runPrinterScript(s.ref, request, final, page, parameters);
        if (file == "automate.lua") return runAutomateScript(s.ref, request, final, page, parameters);
        if (file == "chat.lua") return runChatScript(s.ref, request, final, page, parameters);
        // Any name not matched above lands here, so a misspelt file name runs the intercept
        // script. The page and the final URL are not used on this path.
        auto outcome = runInterceptScript(s.ref, request, parameters, "GET");
        // The outcome holds an InterceptedPage, not a string, so it cannot be returned as it is;
        // the failure is taken out and wrapped again in the string outcome.
        if (auto* failure = std::get_if<ScriptFailure>(&outcome)) return *failure;
        const auto& intercepted = std::get<InterceptedPage>(outcome);
        return intercepted.pageText + " " + intercepted.pageUri.toString();
    }
};

// These four take a page and must return one string. intercept.lua is left out because it returns
// two values.
const std::vector<std::string> pageScripts = {"process-page.lua", "printer.lua", "automate.lua", "chat.lua"};

TEST_F(ScriptRunners, EachRunnerRunsItsFileAtItsLevel) {
    // Each script returns its own name and the text it was given, so one comparison shows both
    // that the right file ran and that the page reached it.
    for (const auto& file : pageScripts) s.writeScript(file, "return function(t) return '" + file + ":' .. t.text end");
    s.writeScript("intercept.lua", "return function(t) return 'page' .. t.text, '/main.php?a=1#top' end");

    for (const auto& file : pageScripts) EXPECT_EQ(successOf(runScript(file, "P")), file + ":P");
    auto intercepted = runInterceptScript(s.ref, mkUri("/x.php"), {}, "GET");
    // The script appends t.text to "page", so this also shows that the field is an empty string
    // for an intercept: concatenating nil would have raised an error.
    EXPECT_EQ(successOf(intercepted).pageText, "page");
    EXPECT_EQ(successOf(intercepted).pageUri, mkUri("/main.php?a=1#top"));

    std::vector<KoL::LuaInstanceKey> keys;
    for (const auto& [key, state] : s.session().luaInstanceCache->read()) keys.push_back(key);
    // A state is keyed by script path and level, and the level of process-page.lua is "process".
    // The vectors are compared in order, so this relies on the cache listing its keys sorted by
    // path.
    EXPECT_EQ(keys, (std::vector<KoL::LuaInstanceKey>{{"scripts/automate.lua", "automate"},
                                                       {"scripts/intercept.lua", "intercept"},
                                                       {"scripts/printer.lua", "printer"},
                                                       {"scripts/process-page.lua", "process"}}))
        << "chat.lua runs in a fresh state";
}

TEST_F(ScriptRunners, OtherResultsAreFailuresShowingEveryValue) {
    struct Case {
        std::string file;
        std::string returned;
        std::string message;
        std::string summary;  // what the player reads first
    };
    const std::string two = "; it must return two strings, the page text and its URL";
    // In the message, strings and numbers appear as Just and a quoted text, and other values as
    // Nothing, so a table and nil look alike there and only the summary tells them apart. An
    // explicit nil still counts as a value: returning nothing gives [], returning nil gives
    // [Nothing]. Lua reads '\233' as the single byte 233, which the message escapes again.
    const std::vector<Case> cases = {
        {"process-page.lua", "", "Lua process call error, return values = []",
         "process-page.lua returned no value; it must return one string"},
        {"printer.lua", "{}", "Lua printer call error, return values = [Nothing]",
         "printer.lua returned 1 value (table); it must return one string"},
        {"automate.lua", "nil", "Lua automate call error, return values = [Nothing]",
         "automate.lua returned 1 value (nil); it must return one string"},
        {"chat.lua", "'a', 'b'", R"(Lua chat call error, return values = [Just "a",Just "b"])",
         "chat.lua returned 2 values (string, string); it must return one string"},
        {"process-page.lua", "'\\233x\"', nil", R"(Lua process call error, return values = [Just "\233x\"",Nothing])",
         "process-page.lua returned 2 values (string, nil); it must return one string"},
        {"intercept.lua", "'page', nil", R"(Lua intercept call error, return values = [Just "page",Nothing])",
         "intercept.lua returned 2 values (string, nil)" + two},
        {"intercept.lua", "'only'", R"(Lua intercept call error, return values = [Just "only"])",
         "intercept.lua returned 1 value (string)" + two},
        {"intercept.lua", "'a', '/b', 3",
         R"(Lua intercept call error, return values = [Just "a",Just "/b",Just "3"])",
         "intercept.lua returned 3 values (string, string, number)" + two},
        {"intercept.lua", "nil, '/b'", R"(Lua intercept call error, return values = [Nothing,Just "/b"])",
         "intercept.lua returned 2 values (nil, string)" + two},
    };
    for (const auto& c : cases) {
        // Several rows rewrite the same file, and a state kept from an earlier row could still
        // hold that row's function.
        s.replaceCache();
        s.writeScript(c.file, "return function(t) return " + c.returned + " end");
        ScriptFailure failure = failureOf(runScript(c.file));
        EXPECT_EQ(failure.message, c.message) << c.file << " returning " << c.returned;
        EXPECT_EQ(failure.summary, c.summary) << c.file << " returning " << c.returned;
        // The script itself ended normally and only its results were wrong, so there is no Lua
        // traceback to show.
        EXPECT_EQ(failure.traceback, "");
    }

    // Numbers pass where a string is expected and arrive as their text: 42 becomes "42". The 3 in
    // the table above fails because of the count of values, not its type.
    s.replaceCache();
    s.writeScript("automate.lua", "return function(t) return 42 end");
    EXPECT_EQ(successOf(runScript("automate.lua")), "42");
    s.writeScript("intercept.lua", "return function(t) return 7, '/x.php' end");
    EXPECT_EQ(successOf(runScript("intercept.lua")), "7 /x.php");
}

TEST_F(ScriptRunners, AnInterceptedUrlThatDoesNotParseIsRaised) {
    s.writeScript("intercept.lua", "return function(t) return 'page', 'not a url' end");
    // A bad URL leaves the runner as an exception, not as a ScriptFailure in the outcome, so a
    // caller that inspects only the outcome does not see it.
    EXPECT_THROW(runInterceptScript(s.ref, mkUri("/main.php"), {}, "GET"), KoL::InternalError);
}

// Lists the string fields of the script's table, sorted, one a line.
const char* fieldsScript = R"lua(return function(t)
  local fields = {}
  for k, v in pairs(t) do fields[#fields + 1] = k .. "=" .. v end
  table.sort(fields)
  return table.concat(fields, "\n")
end)lua";

TEST_F(ScriptRunners, TheScriptsTableDescribesTheRequest) {
    s.writeScript("printer.lua", fieldsScript);
    // path and query come from the final URL, requestpath and requestquery from the requested one,
    // and a query keeps its "?". The parameters arrive as one string with quotes and non-ASCII
    // bytes escaped: byte 0xe9 is 233 in decimal, hence \233.
    EXPECT_EQ(linesOf(successOf(runScript("printer.lua", "PAGE", {{"a", "1"}, {"b", "q\"\xe9"}}))),
              (std::vector<std::string>{
                  "path=/inventory.php",
                  "query=?which=3&x",
                  R"(raw_input_params=[("a","1"),("b","q\"\233")])",
                  "requestpath=/inventory.php",
                  "requestquery=?which=2",
                  "text=PAGE",
              }));

    // substr(7) drops the leading "return " so that the function can be bound to a local. The
    // wrapper then adds the second value an intercept script has to return.
    s.writeScript("intercept.lua", "local fields = " + std::string(fieldsScript).substr(7) +
                                       "\nreturn function(t) return fields(t), '/x' end");
    auto intercepted = runInterceptScript(s.ref, mkUri("/main.php"), {}, "POST");
    // No page has been loaded yet, so path and query are absent and text is empty. A URL without a
    // query gives an empty requestquery, with no "?".
    EXPECT_EQ(linesOf(successOf(intercepted).pageText), (std::vector<std::string>{
                                                             "raw_input_params=[]",
                                                             "request_type=POST",
                                                             "requestpath=/main.php",
                                                             "requestquery=",
                                                             "text=",
                                                         }));
}

TEST_F(ScriptRunners, TheChatScriptStartsAfreshEveryTime) {
    s.writeScript("chat.lua", "local runs = 0\nreturn function(t) runs = runs + 1 return tostring(runs) end");
    EXPECT_EQ(successOf(runScript("chat.lua")), "1");
    // The counter is an upvalue set when the chunk loads, so a reused state would return 2.
    EXPECT_EQ(successOf(runScript("chat.lua")), "1");
    EXPECT_EQ(s.cachedStates(), 0u);
}

// The shipped scripts, as long as they are the shipped ones: the README
// invites players to change them, and their changes must not fail the tests.
class DefaultScripts : public ScriptRunners {
protected:
    void SetUp() override {
        auto git = testsupport::runProcess(
            {"git", "-C", WENDGATE_SOURCE_DIR, "diff", "--quiet", "HEAD", "--", "scripts"});
        // With --quiet, git diff exits with 0 for no differences and 1 for some; other codes mean
        // git itself failed, for instance outside a repository. A skip in SetUp also keeps the
        // test body from running.
        if (git.exitCode == 1) GTEST_SKIP() << "scripts/ holds local changes";
        if (git.exitCode != 0) GTEST_SKIP() << "git cannot tell whether scripts/ is as shipped";
        for (const auto& entry : std::filesystem::directory_iterator(WENDGATE_SOURCE_DIR "/scripts"))
            s.writeScript(entry.path().filename().string(), readFile(entry.path().string()));
    }
};

TEST_F(DefaultScripts, PassEveryPageThroughUnchanged) {
    // The length is given because the text holds a NUL byte; without it the string would end after
    // 15 bytes. The UTF-8 pair, the lone 0xe9 and the literal backslash followed by n would reveal
    // any re-encoding or unescaping on the way through.
    const std::string page("<html>\"caf\xc3\xa9\" \xe9\0\\n</html>", 25);
    for (const auto& file : pageScripts) EXPECT_EQ(successOf(runScript(file, page)), page) << file;
}

TEST_F(DefaultScripts, InterceptLoadsTheRequestedPage) {
    // submit_page comes from the host; a stand-in shows what it was asked.
    s.writeScript("intercept.lua", R"lua(
function submit_page(method, url, params)
  local shown = "nil"
  if params then
    local parts = {}
    for _, p in ipairs(params) do parts[#parts + 1] = p.key .. "=" .. p.value end
    shown = "{" .. table.concat(parts, "&") .. "}"
  end
  return method .. " " .. url .. " " .. shown, "/final.php?x=1"
end
)lua" + readFile(WENDGATE_SOURCE_DIR "/scripts/intercept.lua"));
    struct Case {
        std::string requestUri;
        KoL::NameValuePairs parameters;
        std::string type;
        std::string fetched;
    };
    // Every name and value as it came, in order, whatever bytes it holds.
    const std::string awkward("caf\xc3\xa9" "1 \x01\x0eH\x7f\"\\\n", 15);
    // A GET without "?" passes no parameters (nil), a GET with a bare "?" passes an empty list,
    // and so does a POST without any. The URL handed on is the path alone: for /inv.php?a=x the
    // query is dropped and a=x y comes from the parameters. The awkward value is 14 written bytes
    // plus the literal's closing NUL. Its literals are split because a hex escape would swallow a
    // following digit.
    const std::vector<Case> cases = {
        {"/main.php", {}, "GET", "GET /main.php nil"},
        {"/main.php?", {}, "GET", "GET /main.php {}"},
        {"/inventory.php?which=2", {{"which", "2"}}, "GET", "GET /inventory.php {which=2}"},
        {"/inv.php?a=x", {{"a", "x y"}, {"b", "\xe9\""}}, "POST", "POST /inv.php {a=x y&b=\xe9\"}"},
        {"/use.php", {}, "POST", "POST /use.php {}"},
        {"/sendmessage.php", {{"msg", awkward}, {"\xe9" "2", "x"}}, "POST",
         "POST /sendmessage.php {msg=" + awkward + "&\xe9" "2=x}"},
    };
    for (const auto& c : cases) {
        auto outcome = runInterceptScript(s.ref, mkUri(c.requestUri), c.parameters, c.type);
        EXPECT_EQ(successOf(outcome).pageText, c.fetched);
        EXPECT_EQ(successOf(outcome).pageUri, mkUri("/final.php?x=1"));
    }
}

}  // namespace
}  // namespace wendgate
