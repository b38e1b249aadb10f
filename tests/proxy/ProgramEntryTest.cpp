/*
 * Checks two startup conditions, the port taken from WENDGATE_PORT and the scripts/ folder sought
 * in the working directory, by setting up each environment or folder and comparing the result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/Exceptions.h"
#include "proxy/ProgramEntry.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using testsupport::ScopedEnv;

TEST(ServerPort, FromTheEnvironmentAsAWholeIntegerOrTheDefault) {
    {
        ScopedEnv unset("WENDGATE_PORT", nullptr);
        EXPECT_EQ(serverPort(), 18481);
    }
    // Leading blanks are accepted, while the trailing one in "80 " below is refused; 0 counts as a
    // valid port.
    for (auto [text, port] : {std::pair{"18482", 18482}, {" 8080", 8080}, {"0", 0}}) {
        ScopedEnv set("WENDGATE_PORT", text);
        EXPECT_EQ(serverPort(), port) << text;
    }
    // A variable set to an empty text is an error, not a request for the default; 65536 is one
    // past the highest port.
    for (const char* text : {"", "abc", "80 ", "80x", "1e3", "99999999999", "65536", "-1"}) {
        ScopedEnv set("WENDGATE_PORT", text);
        EXPECT_THROW(serverPort(), KoL::UserError) << text;
    }
}

TEST(ScriptsCheck, NamesTheMissingFolderOrEveryMissingScript) {
    testsupport::TempDir dir;
    testsupport::ScopedWorkingDirectory here(dir.path());
    const std::string advice = ": start Wendgate in the folder that holds its scripts/ folder (make run does).";
    // Read back from the system, since it can differ from dir.path() when a symlink is involved.
    std::string folder = std::filesystem::current_path().string();
    EXPECT_EQ(missingScriptsProblem(), "No scripts/ folder in " + folder + advice);

    std::filesystem::create_directory("scripts");
    for (const char* script : {"process-page.lua", "automate.lua", "intercept.lua"})
        std::ofstream(std::string("scripts/") + script) << "return function() end\n";
    std::filesystem::create_directory("scripts/chat.lua");  // not a file
    EXPECT_EQ(missingScriptsProblem(), "Missing scripts/printer.lua, scripts/chat.lua in " + folder + advice);

    // The directory must go first: an ofstream cannot open a path that is a directory, and would
    // fail silently.
    std::filesystem::remove("scripts/chat.lua");
    for (const char* script : {"printer.lua", "chat.lua"})
        std::ofstream(std::string("scripts/") + script) << "return function() end\n";
    EXPECT_EQ(missingScriptsProblem(), std::nullopt);
}

}  // namespace
}  // namespace wendgate
