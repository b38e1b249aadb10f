// The example scripts of docs/scripts.md, taken from the page and run at
// their levels: each does what the page says it does.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "kol/Command.h"
#include "scripting/HostTestSession.h"
#include "scripting/ScriptRunners.h"
#include "scripting/ScriptTestHelpers.h"
#include "support/Files.h"
#include "support/Process.h"

namespace wendgate {
namespace {

using KoL::mkUri;
using testing::HostTestSession;
using testing::successOf;

// The code blocks under "## Examples", by the script file named in the line
// before each ("printer.lua, the adventures left ...:").
std::map<std::string, std::string> documentedExamples() {
    std::istringstream page(testsupport::readFile(WENDGATE_SOURCE_DIR "/docs/scripts.md"));
    std::map<std::string, std::string> examples;
    bool inExamples = false;
    std::string file, code, line;
    bool inCode = false;
    while (std::getline(page, line)) {
        // Any heading of this level switches the collecting on or off, so the examples end at the
        // next one. Deeper headings start with "###" and do not match.
        if (line.starts_with("## ")) inExamples = line == "## Examples";
        if (!inExamples) continue;
        if (inCode) {
            // The closing fence stores the block under the file name read last; a second block for
            // the same name would replace the first.
            if (line == "```") {
                examples[file] = code;
                inCode = false;
            } else {
                code += line + "\n";
            }
        } else if (line == "```lua") {
            inCode = true;
            code.clear();
        } else if (auto name = line.find(".lua,"); name != std::string::npos && name == line.find_first_of(" .,")) {
            // The name must open the line. For "printer.lua, the adventures" both searches give 7,
            // and substr(0, 11) is "printer.lua"; for "See printer.lua, ..." they give 11 and 3,
            // and the line is skipped.
            file = line.substr(0, name + 4);
        }
    }
    return examples;
}

class DocumentedExamples : public ::testing::Test {
protected:
    void SetUp() override {
        examples = documentedExamples();
        for (const char* file : {"process-page.lua", "printer.lua", "automate.lua", "intercept.lua", "chat.lua"}) {
            // Checked before the lookup below, because operator[] would add an empty script for a
            // missing example.
            ASSERT_TRUE(examples.count(file)) << "no example for " << file;
            s.scripts.writeScript(file, examples[file]);
        }
    }

    HostTestSession s;
    std::map<std::string, std::string> examples;
    // An ordinary page that the process-page and intercept examples leave as it is.
    const KoL::Uri main = mkUri("/main.php");
};

TEST_F(DocumentedExamples, ProcessPageMarksTheAdventuresOfTheCharacterPane) {
    const KoL::Uri pane = mkUri("/charpane.php");
    EXPECT_EQ(successOf(runProcessPageScript(s.ref, pane, pane, "Adventures: 12", {})), "<b>Adventures</b>: 12");
    EXPECT_EQ(successOf(runProcessPageScript(s.ref, main, main, "Adventures: 12", {})), "Adventures: 12");
}

// The note holds what a gsub replacement would take for captures.
TEST_F(DocumentedExamples, PrinterPutsTheLineInWhateverItHolds) {
    s.state.setStatusText(R"({"status":{"name":"Tester","ascensions":"11","daysthisrun":"3",)"
                          R"("turnsplayed":"100","pwd":"0123abcd","adventures":"12"},"inventory":{}})");
    // Starts from a copy of the initial maps and stores it under the current key, which is where
    // the script looks up the note.
    KoL::StateMaps maps = s.initialMaps;
    // In a gsub replacement "%2" stands for the second capture, so "%26" would not come out as
    // written, and a percent sign before a blank is no valid escape.
    maps.character["page note"] = "100% sure: /a.php?x=%26";
    s.state.holdState(s.state.currentKey(), maps);

    EXPECT_EQ(successOf(runPrinterScript(s.ref, main, main, "<html><body>x</body></html>", {})),
              "<html><body>x<p>12 adventures left. 100% sure: /a.php?x=%26</p></body></html>");
    // A page without a closing body tag has no place for the line and comes back unchanged.
    EXPECT_EQ(successOf(runPrinterScript(s.ref, main, main, "Empty page.", {})), "Empty page.");
    KoL::RefType early = s.ref;
    // Before the state is loaded the script has no adventures to show, so it must leave the page
    // alone.
    early.stateLoaded = false;
    EXPECT_EQ(successOf(runPrinterScript(early, main, main, "<body></body>", {})), "<body></body>");
}

TEST_F(DocumentedExamples, AutomateCountsTheFightsWon) {
    const KoL::Uri fight = mkUri("/fight.php");
    // Each page counts as one fight, however often the text holds WIN: two pages with three each
    // give 2, and the lost fight below adds nothing.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(successOf(runAutomateScript(s.ref, fight, fight, "WINWINWIN", {})), "WINWINWIN");
    successOf(runAutomateScript(s.ref, fight, fight, "You lose.", {}));
    EXPECT_EQ(s.maps().day.at("fights won"), "2");
}

TEST_F(DocumentedExamples, InterceptAnswersOnePageAndLoadsTheOthers) {
    auto hello = successOf(runInterceptScript(s.ref, mkUri("/hello.php"), {}, "GET"));
    // The text comes from the script itself; the other two pages show the session's answer for the
    // address, so they were loaded.
    EXPECT_EQ(hello.pageText, "<html><body>Hello from intercept.lua</body></html>");
    auto loaded = successOf(runInterceptScript(s.ref, mkUri("/inventory.php?which=2"), {{"which", "2"}}, "GET"));
    EXPECT_EQ(loaded.pageText, "page of /inventory.php?which=2");
    auto plain = successOf(runInterceptScript(s.ref, main, {}, "GET"));
    EXPECT_EQ(plain.pageText, "page of /main.php");
}

TEST_F(DocumentedExamples, ChatRemembersTheLastMessage) {
    testsupport::StdoutCapture out;
    // The page passes through unchanged, while the part after the last <br> is remembered.
    EXPECT_EQ(successOf(runChatScript(s.ref, main, main, "a<br>b<br>the last", {})), "a<br>b<br>the last");
    // Another script takes the place of the example and reads the value back, so the message has
    // to outlive the run that stored it.
    s.scripts.writeScript("chat.lua", "return function(page) return get_chat_state('last message') end");
    EXPECT_EQ(successOf(runChatScript(s.ref, main, main, "", {})), "the last");
    out.finish();
}

}  // namespace
}  // namespace wendgate
