// What a script's author reads when the script fails: the file and line of
// the error, what was raised when it was no text, and what to write when
// the file returns no function.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripting/ScriptEngine.h"
#include "scripting/ScriptTestHelpers.h"
#include "support/Process.h"
#include "support/ScriptSession.h"

namespace wendgate {
namespace {

using testing::failureOf;
using testing::successOf;
using testing::texts;
using testsupport::ScriptSession;
using testsupport::StdoutCapture;

// One script that fails and the texts expected for it. The test looks for message in two places:
// in the failure, under the line that gives the path with its directory, and in the printed
// lua-call error line. Both message and summary use the bare file name.
struct Case {
    std::string source;   // of scripts/process-page.lua
    std::string message;  // what follows the message's first line
    std::string summary;  // the sentence of the player's error box
};

// Stands above cases because globals of one file are initialised in order of definition, and cases
// builds its strings from this one. The last rows append the kind of value that came back. Where a
// file returns several, the last one is judged: a function followed by 'page' is refused as "a
// string".
const std::string mustReturn = "the file must return a function, as in return function(page) ... end; its code returned ";

// Raised tables are expected in a fixed order whatever the constructor's: number keys first, then
// string keys sorted, so f comes before n although the script sets n first. A table holding itself
// is written four levels deep, and the fifth becomes [...], which keeps the text finite.
const std::vector<Case> cases = {
    // Positions name the file as Lua's own tools do.
    {"return function(page)\n  local x = 1\n  error('bad')\nend", "process-page.lua:3: bad",
     "process-page.lua stopped with an error: process-page.lua:3: bad"},
    {"return function(page)\n  return page.missing.field\nend",
     "process-page.lua:2: attempt to index field 'missing' (a nil value)",
     "process-page.lua stopped with an error: process-page.lua:2: attempt to index field 'missing' (a nil value)"},
    // What was raised, when it is no text.
    {"return function(page) error({code = 42}) end", "a table: [(\"code\",42)]",
     "process-page.lua stopped with an error: a table: [(\"code\",42)]"},
    {"return function(page) error({'one', {ok = true, [2.5] = 'x'}, n = -3, f = print}) end",
     "a table: [(1,\"one\"),(2,[(2.5,\"x\"),(\"ok\",true)]),(\"f\",function),(\"n\",-3)]",
     "process-page.lua stopped with an error: a table: [(1,\"one\"),(2,[(2.5,\"x\"),(\"ok\",true)]),(\"f\","
     "function),(\"n\",-3)]"},
    {"return function(page) local t = {} t.again = t error(t) end",
     "a table: [(\"again\",[(\"again\",[(\"again\",[(\"again\",[...])])])])]",
     "process-page.lua stopped with an error: a table: [(\"again\",[(\"again\",[(\"again\",[(\"again\",[...])])])])]"},
    {"return function(page) error(true) end", "a boolean: true", "process-page.lua stopped with an error: a boolean: true"},
    {"return function(page) error(nil) end", "nil", "process-page.lua stopped with an error: nil"},
    {"return function(page) error(print) end", "a function", "process-page.lua stopped with an error: a function"},
    // A file that returns no function.
    {"local x = 1", mustReturn + "nothing or nil", "process-page.lua cannot run: " + mustReturn + "nothing or nil"},
    {"return {}", mustReturn + "a table", "process-page.lua cannot run: " + mustReturn + "a table"},
    {"return function() end, 'page'", mustReturn + "a string", "process-page.lua cannot run: " + mustReturn + "a string"},
};

TEST(ScriptErrorTexts, SayWhereAndWhatWentWrong) {
    ScriptSession s;
    for (const auto& c : cases) {
        s.writeScript("process-page.lua", c.source);
        StdoutCapture out;
        ScriptFailure failure = failureOf(runLuaScript("process", "scripts/process-page.lua", s.ref, {}, "page"));
        std::string printed = out.finish();
        EXPECT_EQ(failure.message, "error running code (scripts/process-page.lua):\n" + c.message) << c.source;
        EXPECT_EQ(failure.summary, c.summary) << c.source;
        EXPECT_NE(printed.find("lua-call error: " + c.message + "\n"), std::string::npos) << printed;
        // The next case overwrites the same file name, so the cached state that ran the former
        // source has to go first.
        s.replaceCache();
    }
}

TEST(ScriptErrorTexts, TracebacksAndLoadErrorsNameTheFile) {
    ScriptSession s;
    s.writeScript("process-page.lua", "local function check(page)\n  error('bad')\nend\nreturn function(page) check(page) end");
    StdoutCapture out;
    ScriptFailure failure = failureOf(runLuaScript("process", "scripts/process-page.lua", s.ref, {}, ""));
    // The text opens with a newline, so it can follow a message directly. The innermost call comes
    // first. The script's own function has no name, so it is shown by the line that defines it.
    EXPECT_EQ(failure.traceback,
              "\nstack traceback:\n\t[C]: in function 'error'\n\tprocess-page.lua:2: in function 'check'\n"
              "\tprocess-page.lua:4: in function <process-page.lua:4>");

    s.writeScript("printer.lua", "return function(page)\n  return (page.text\nend");
    failure = failureOf(runLuaScript("printer", "scripts/printer.lua", s.ref, {}, ""));
    EXPECT_EQ(failure.message, "error 3 loading code (scripts/printer.lua):\nprinter.lua:3: ')' expected (to close "
                               "'(' at line 2) near 'end'");
    out.finish();
}

// Large raised tables are cut short; a table Lua could call stands for the
// script's function.
TEST(ScriptErrorTexts, ABigTableIsCutShortAndACallableTableRuns) {
    ScriptSession s;
    // Written out in full, the 100000 entries would take more than a million characters.
    s.writeScript("big.lua", "return function(page) local t = {} for i = 1, 100000 do t[i] = i end error(t) end");
    StdoutCapture out;
    std::string message = failureOf(runLuaScript("process", "scripts/big.lua", s.ref, {}, "")).message;
    out.finish();
    EXPECT_TRUE(message.starts_with("error running code (scripts/big.lua):\na table: [(1,1),(2,2),")) << message;
    EXPECT_TRUE(message.ends_with(",...]")) << message;
    // The bound covers the heading line as well as the cut table.
    EXPECT_LT(message.size(), 2000u);

    // Lua passes the called table itself as the first argument, so page is the second. Without the
    // __call entry this would be refused like the plain table in cases.
    s.writeScript("callable.lua", "return setmetatable({}, {__call = function(self, page) return 'called' end})");
    EXPECT_EQ(successOf(runLuaScript("process", "scripts/callable.lua", s.ref, {}, "")), texts({"called"}));
}

}  // namespace
}  // namespace wendgate
