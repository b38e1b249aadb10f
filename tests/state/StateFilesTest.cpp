/*
 * Checks the files that keep a state map as one line of "fromList [...]" text. The fixture points
 * the data directory at a temporary one and touches the raw files itself, so writer and reader are
 * each compared with literal text and not only with each other. The reader accepts more spellings
 * than the writer produces, yet rejects anything left over after the map. The last test changes
 * chat variables, which live in such a file, from several threads.
 */
#include "state/StateFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/Notation.h"
#include "base/Exceptions.h"
#include "state/ChatState.h"
#include "support/Process.h"
#include "support/StateSession.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using KoL::StateMap;
namespace fs = std::filesystem;

class StateFiles : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // Reads the path of dir while it is built, so dir must stay declared before it.
    testsupport::ScopedEnv env{"WENDGATE_DIRECTORY", dir.path().c_str()};
    std::string stateDir() const { return dir.path() + "/state/"; }
    void putFile(const std::string& name, const std::string& content) {
        fs::create_directories(stateDir());
        // The temporary stream closes at the end of the statement, so the content is complete
        // before a reader opens the file.
        std::ofstream(stateDir() + name, std::ios::binary) << content;
    }
    std::string fileText(const std::string& name) {
        std::ifstream in(stateDir() + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(StateFiles, WritesOneLineInTheMapTextForm) {
    struct Case {
        StateMap map;
        std::string line;
    };
    // Keys are ordered by byte value, so "B" (66) precedes "a" (97). The empty escape \& keeps
    // neighbours apart: 14 before H would otherwise read as \SOH, and 200 before 5 as \2005. Code
    // 1 before H needs none, since \SOHH is read with the longest name first.
    const Case cases[] = {
        {{}, "fromList []"},
        {{{"b", "2"}, {"B", "3"}, {"a", ""}, {"a b", "x"}}, R"(fromList [("B","3"),("a",""),("a b","x"),("b","2")])"},
        // quote, backslash, line feed, 14 before H, 200 before a digit, 127, 0
        {{{"v", std::string("\"\\\n\x0eH\xc8" "5\x7f", 8) + std::string(1, '\0')}},
         R"(fromList [("v","\"\\\n\SO\&H\200\&5\DEL\NUL")])"},
        {{{"\x01" "H", "\xe9t\xe9"}, {"tab\there", "\x1f"}}, R"(fromList [("\SOHH","\233t\233"),("tab\there","\US")])"},
    };
    for (const auto& c : cases) {
        writeMapToFile("case.state", c.map);
        EXPECT_EQ(fileText("case.state"), c.line + "\n");
        EXPECT_EQ(readMapFromFile("case.state"), c.map) << c.line;
    }
    // Every byte survives a write and a read.
    StateMap all;
    // Each byte also stands next to itself in the value, so an escape that ran into its neighbour
    // would show.
    for (int code = 0; code < 256; ++code) all[std::string(1, static_cast<char>(code)) + "k"] = std::string(3, static_cast<char>(code));
    writeMapToFile("all.state", all);
    EXPECT_EQ(readMapFromFile("all.state"), all);
    for (const auto& entry : fs::directory_iterator(stateDir()))
        EXPECT_EQ(entry.path().extension(), ".state") << "temporary file left behind: " << entry.path();
}

TEST_F(StateFiles, ReaderAcceptsWhatTheNotationAllows) {
    struct Case {
        std::string text;
        StateMap map;
    };
    // White space and extra parentheses may surround each part, and the last of two equal keys
    // wins. The escapes \o101, \x41 and \65 all mean A, in octal, hexadecimal and decimal. A
    // backslash, white space and another backslash form a gap that adds nothing, so the gap case
    // reads as "ab".
    const Case cases[] = {
        {"fromList []", {}},
        {"fromList[]\n", {}},
        {" \t\r\n\f\vfromList \t[\n(\r\"a\"\f,\v\"1\" ) ]\n", {{"a", "1"}}},
        {R"(((fromList (([(("b"),"2"),((("a","1")))])))))", {{"a", "1"}, {"b", "2"}}},
        {R"(fromList [("z","1"),("a","2"),("z","3")])", {{"a", "2"}, {"z", "3"}}},
        {R"(fromList [("e","\'\o101\x41\x4a\65\^@\^_\SP\SOH\SO\&H\&x\DEL\200\&1")])",
         {{"e", std::string("'AAJA\0\x1f \x01\x0eHx\x7f\xc8" "1", 15)}}},
        {"fromList [(\"gap\",\"a\\ \n\t \\b\")]", {{"gap", "ab"}}},
        {"fromList [(\"raw\",\"line\nfeed \xe9\")]", {{"raw", "line\nfeed \xe9"}}},
    };
    for (const auto& c : cases) {
        putFile("read.state", c.text);
        EXPECT_EQ(readMapFromFile("read.state"), c.map) << c.text;
    }
}

TEST_F(StateFiles, ReaderRejectsEverythingElseWithTheFileName) {
    // After the map at most one line feed may follow, not even a space. An empty file is an error
    // and not the empty map. The number 1114112 is one above the highest Unicode code point.
    const std::string rejected[] = {
        "fromList []\n\n",
        "fromList []\r\n",
        "fromList [] ",
        "fromList []\n ",
        "",
        "[(\"a\",\"1\")]",
        "fromlist []",
        "fromList [(\"a\",\"1\"),]",
        "fromList [,(\"a\",\"1\")]",
        "fromList [(\"a\",\"1\")",
        "fromList [(\"a\",\"1)]",
        "fromList [(\"a\",\"\\q\")]",
        "fromList [(\"a\",\"\\1114112\")]",
        "fromList [(\"a\",\"1\",\"2\")]",
        "fromList [] fromList []",
    };
    for (const auto& text : rejected) {
        putFile("bad.state", text);
        try {
            readMapFromFile("bad.state");
            // Records the failure without leaving the loop, so the remaining texts are still
            // tried.
            ADD_FAILURE() << "read: " << text;
        } catch (const KoL::InternalError& e) {
            EXPECT_EQ(e.message(), "Error parsing file: bad.state") << text;
        }
    }
}

TEST_F(StateFiles, AMissingFileReadsAsTheEmptyMapAndOtherFailuresReachTheCaller) {
    testsupport::StdoutCapture out;
    EXPECT_EQ(readMapFromFile("chat-Nobody.state"), StateMap{});
    EXPECT_EQ(out.finish(), "State file chat-Nobody.state does not already exist.\n");
    writeMapToFile("chat-Nobody.state", {{"a", "1"}});
    EXPECT_EQ(fileText("chat-Nobody.state"), "fromList [(\"a\",\"1\")]\n");

    // A directory under the file's name exists but cannot be read as a file. It must not pass for
    // a missing one, which would yield an empty map.
    fs::create_directories(stateDir() + "adirectory.state");
    EXPECT_THROW(readMapFromFile("adirectory.state"), KoL::UserError);
    EXPECT_THROW(writeMapToFile("adirectory.state", {}), KoL::UserError);
    EXPECT_TRUE(fs::is_directory(stateDir() + "adirectory.state"));
}

TEST(ChatState, ConcurrentChatJobsLoseNoChange) {
    testsupport::StateSession s;
    EXPECT_EQ(chatStateFileName(s.ref), "chat-Tester.state");
    EXPECT_EQ(getChatStateVariable(s.ref, "absent"), "");
    constexpr int threads = 8, perThread = 15;
    std::vector<std::thread> jobs;
    for (int t = 0; t < threads; ++t)
        jobs.emplace_back([&, t] {
            // The 8 threads write 15 distinct names each into one file. An update based on a map
            // read before another thread's write would drop that change and leave fewer than 120
            // entries.
            for (int i = 0; i < perThread; ++i)
                setChatStateVariable(s.ref, std::to_string(t) + "." + std::to_string(i), "v" + std::to_string(i));
        });
    for (auto& job : jobs) job.join();
    StateMap map = readMapFromFile("chat-Tester.state");
    EXPECT_EQ(map.size(), static_cast<std::size_t>(threads * perThread));
    EXPECT_EQ(getChatStateVariable(s.ref, "7.14"), "v14");
    // An empty value is stored and does not remove the name: at() would throw if it had.
    // getChatStateVariable alone could not tell, as it returns "" for absent names too.
    setChatStateVariable(s.ref, "7.14", "");
    EXPECT_EQ(readMapFromFile("chat-Tester.state").at("7.14"), "");
}

}  // namespace
}  // namespace wendgate
