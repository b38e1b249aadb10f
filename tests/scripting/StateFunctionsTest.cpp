// The state functions scripts call: state sets mapped onto the state kinds,
// fight variables, the messages before the state is loaded, and the chat
// state files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scripting/HostTestSession.h"
#include "scripting/StateFunctions.h"
#include "state/StateFiles.h"
#include "support/Process.h"

namespace wendgate {
namespace {

using lua::testing::run;
using testing::HostTestSession;
using testing::LevelState;
using testsupport::StdoutCapture;

TEST(StateFunctions, EachStateSetIsReadOrWrittenThroughItsKind) {
    HostTestSession s;
    LevelState state(s.ref, "process");
    // The rows run in order on one session, and later ones read what earlier ones wrote: d is 1 in
    // the first row and z after the third. A name that is not set reads as "", even when another
    // set has it, as c does here. Fight variables live in the day map under a prefix, so round is
    // also found as fight.round. Set names are case-sensitive.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"get_state('day', 'd'), get_state('character', 'c'), get_state('ascension', 'c')", "1, 1, "},
        {"get_state('day', 'never set')", ""},
        {"set_state('ascension', 'a', 'x'), set_state('session', 's', 'y'), set_state('day', 'd', 'z')",
         "nil, nil, nil"},
        {"get_state('ascension', 'a'), get_state('session', 's'), get_state('day', 'd')", "x, y, z"},
        {"set_state('fight', 'round', '3')", "nil"},
        {"get_state('fight', 'round'), get_state('day', 'fight.round')", "3, 3"},
        {"set_state('character', 'c', 'x')", "error 2: user error (cannot write to stateset \"character\")"},
        {"set_state('request', 'r', 'x')", "error 2: user error (cannot write to stateset \"request\")"},
        {"get_state('request', 'r')", "error 2: user error (cannot read stateset \"request\")"},
        {"get_state('Day', 'd')", "error 2: user error (cannot read stateset \"Day\")"},
        {"get_state('day')", "error 2: bad argument #2 to 'get_state' (string expected, got no value)"},
        {"set_state('day', {}, 'x')", "error 2: bad argument #2 to 'set_state' (string expected, got table)"},
        {"can_read_state()", "yes"},
    };
    // Several results come back joined by a comma and a space, and a raised error comes back as
    // text, so one string comparison serves both kinds of row.
    for (const auto& [call, expected] : cases) EXPECT_EQ(run(state, "return " + call), expected) << call;

    KoL::StateMaps maps = s.maps();
    EXPECT_EQ(maps.ascension, (KoL::StateMap{{"a", "x"}}));
    EXPECT_EQ(maps.day, (KoL::StateMap{{"d", "z"}, {"fight.round", "3"}}));
    EXPECT_EQ(maps.character, (KoL::StateMap{{"c", "1"}})) << "a refused write changes nothing";
    // Draining comes before the database file is read, so that the query sees the writes made by
    // the calls above.
    s.state.drainDatabases();
    EXPECT_EQ(s.state.sqlite(s.state.stateDbPath(), "SELECT name, value FROM day_12_3 ORDER BY name;"),
              "d|z\nfight.round|3\n");

    // "" unsets; reset_fight_state removes every fight variable, in memory
    // and in the database.
    EXPECT_EQ(run(state, "set_state('fight', 'other', 'o') set_state('day', 'd', '') reset_fight_state() "
                         "return get_state('fight', 'round'), get_state('day', 'fight.other'), get_state('day', 'd')"),
              ", , ");
    // Three entries had to go: fight.round from the table of cases, fight.other set just before
    // the reset, and d, which was set to "".
    EXPECT_TRUE(s.maps().day.empty());
    s.state.drainDatabases();
    // Counting rows shows that unset variables are deleted from the table and not stored with an
    // empty value.
    EXPECT_EQ(s.state.sqlite(s.state.stateDbPath(), "SELECT count(*) FROM day_12_3;"), "0\n");
}

TEST(StateFunctions, BeforeTheStateIsLoadedEveryAccessFailsFirstWithItsOwnMessage) {
    HostTestSession s;
    // The flag is cleared on a copy, so the session's own ref still counts as loaded.
    KoL::RefType early = s.ref;
    early.stateLoaded = false;
    LevelState state(early, "process");
    // Reading request and writing character are refused even once the state is loaded. Getting the
    // message about availability here shows that this check comes before the one on the set's
    // name. can_read_state answers no instead of failing, so a script can ask it first.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"get_state('request', 'x')", "error 2: user error (Error: Trying to get state \"x\" before state is available.)"},
        {"set_state('character', 'y', '1')",
         "error 2: user error (Error: Trying to set state \"y\" before state is available.)"},
        {"reset_fight_state()", "error 2: InternalError \"Invalid state while trying to read\""},
        {"can_read_state()", "no"},
    };
    for (const auto& [call, expected] : cases) EXPECT_EQ(run(state, "return " + call), expected) << call;
    EXPECT_EQ(s.maps(), s.initialMaps);
}

TEST(ChatState, KeepsEachCharactersVariablesInItsFile) {
    HostTestSession s;
    LevelState state(s.ref, "whenever");
    {
        // With no file yet, the read gives "" and prints a notice. The block ends this capture
        // before the later calls run.
        StdoutCapture out;
        EXPECT_EQ(run(state, "return get_chat_state('channel')"), "");
        EXPECT_EQ(out.finish(), "State file chat-Tester.state does not already exist.\n");
    }
    EXPECT_EQ(run(state, "set_chat_state('channel', 'games') set_chat_state('empty', '') "
                         "return get_chat_state('channel'), get_chat_state('empty')"),
              "games, ");
    // Unlike the day state, where "" removes the name, a chat variable set to "" stays in the file
    // as an entry.
    EXPECT_EQ(readMapFromFile("chat-Tester.state"), (KoL::StateMap{{"channel", "games"}, {"empty", ""}}))
        << "the empty value is kept";

    testsupport::CharacterStatus other;
    other.name = "Other One";
    s.state.setStatus(other);
    StdoutCapture out;
    // The Lua state is the one that just stored games for Tester, so the file has to be chosen by
    // the current character at the call, not when the state was made.
    EXPECT_EQ(run(state, "return get_chat_state('channel')"), "") << "another character has its own file";
    out.finish();

    // The name comes from the game server; it never leaves the directory.
    other.name = "../escaped";
    s.state.setStatus(other);
    // pcall turns the refusal into a first result of false. Only those six characters are
    // compared, which leaves the wording of the error open.
    EXPECT_EQ(run(state, "return pcall(set_chat_state, 'a', 'b')").substr(0, 6), "false,");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(s.state.dir.path()).parent_path() / "escaped.state"));
}

TEST(ChatState, ConcurrentChatJobsLoseNoChange) {
    HostTestSession s;
    constexpr int perThread = 40;
    StdoutCapture out;
    std::vector<std::thread> jobs;
    // Each thread writes names of its own, such as 2.39 for the last one of thread 2, so no write
    // replaces another. If a job saved the map from an outdated read, entries of the other threads
    // would vanish and the count would fall below 120.
    for (int t = 0; t < 3; ++t)
        jobs.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                set_chat_state(s.ref, std::to_string(t) + "." + std::to_string(i), std::to_string(i));
        });
    // The threads use s by reference and print into the capture, so they are joined before the
    // capture ends and the file is read.
    for (auto& job : jobs) job.join();
    out.finish();
    KoL::StateMap map = readMapFromFile("chat-Tester.state");
    EXPECT_EQ(map.size(), 3u * perThread);
    // Indexing adds a missing name with an empty value, so the size is checked first.
    EXPECT_EQ(map["2.39"], "39");
}

}  // namespace
}  // namespace wendgate
