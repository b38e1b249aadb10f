#include "proxy/Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "support/TempDir.h"

namespace wendgate {
namespace {

using testsupport::ScopedEnv;

// Throws on an unknown name, so that a misspelled setting in a test fails loudly instead of
// checking nothing.
const Setting& settingNamed(const std::string& name) {
    for (const auto& setting : settings())
        if (setting.name == name) return setting;
    throw std::runtime_error("no setting " + name);
}

struct ValueCase {
    const char* setting;
    const char* value;
    bool accepted;
};

TEST(Settings, EachValueIsCheckedAgainstWhatItsSettingExpects) {
    const ValueCase cases[] = {
        {"WENDGATE_PORT", "18482", true},
        {"WENDGATE_PORT", " 8080", true},
        {"WENDGATE_PORT", "0", true},
        {"WENDGATE_PORT", "", false},
        {"WENDGATE_PORT", "abc", false},
        {"WENDGATE_PORT", "80x", false},
        {"WENDGATE_PORT", "-1", false},
        {"WENDGATE_PORT", "65536", false},
        {"WENDGATE_SERVER", "https://www.kingdomofloathing.com/", true},
        {"WENDGATE_SERVER", "http://127.0.0.1:8080", true},
        // No scheme: every page was a 500 "cannot resolve /main.php against ".
        {"WENDGATE_SERVER", "www.kingdomofloathing.com", false},
        {"WENDGATE_SERVER", "", false},
        {"WENDGATE_SERVER", "ftp://www.kingdomofloathing.com/", false},
        {"WENDGATE_SERVER", "http:///main.php", false},
        {"WENDGATE_SERVER", "https://host:99999/", false},
        // No page could ever load.
        {"WENDGATE_SERVER", "https://127.0.0.1:0/", false},
        // The game has no use for it, and the start line showed it.
        {"WENDGATE_SERVER", "https://user:secret@www.kingdomofloathing.com/", false},
        {"WENDGATE_SERVER", "https://@www.kingdomofloathing.com/", false},
        {"WENDGATE_USE_PROXY_SERVER", "127.0.0.1:3128", true},
        {"WENDGATE_USE_PROXY_SERVER", "[::1]:3128", true},
        // Port 80 was assumed.
        {"WENDGATE_USE_PROXY_SERVER", "proxy.example", false},
        {"WENDGATE_USE_PROXY_SERVER", "127.0.0.1", false},
        {"WENDGATE_USE_PROXY_SERVER", "127.0.0.1:", false},
        {"WENDGATE_USE_PROXY_SERVER", "", false},
        {"WENDGATE_USE_PROXY_SERVER", "http://127.0.0.1:3128", false},
        {"WENDGATE_USE_PROXY_SERVER", "user@proxy:3128", false},
        {"WENDGATE_USE_PROXY_SERVER", "proxy:0", false},
        {"WENDGATE_USE_PROXY_SERVER", "proxy:3128/path", false},
        {"WENDGATE_LAUNCH_BROWSER", "0", true},
        {"WENDGATE_LAUNCH_BROWSER", "1", true},
        // Each of these opened the browser, whatever was meant.
        {"WENDGATE_LAUNCH_BROWSER", "", false},
        {"WENDGATE_LAUNCH_BROWSER", "00", false},
        {"WENDGATE_LAUNCH_BROWSER", "no", false},
        {"WENDGATE_SCRIPT_CPU_SECONDS", "0", true},
        {"WENDGATE_SCRIPT_CPU_SECONDS", "2.5", true},
        {"WENDGATE_SCRIPT_CPU_SECONDS", "-1", false},
        {"WENDGATE_SCRIPT_CPU_SECONDS", "1e3", false},
        {"WENDGATE_SCRIPT_CPU_SECONDS", "2.", false},
        {"WENDGATE_SCRIPT_CPU_SECONDS", "ten", false},
        {"WENDGATE_SCRIPT_MEMORY_MB", "512", true},
        {"WENDGATE_SCRIPT_MEMORY_MB", "0", true},
        {"WENDGATE_SCRIPT_MEMORY_MB", "1.5", false},
        {"WENDGATE_SCRIPT_MEMORY_MB", "-5", false},
        // Its byte count would not fit in 64 bits.
        {"WENDGATE_SCRIPT_MEMORY_MB", "99999999999999", false},
        {"WENDGATE_UPDATE_HOST", "", true},
        {"WENDGATE_UPDATE_HOST", "http://127.0.0.1:8000", true},
        {"WENDGATE_FAXBOT_SITE", "www.hogsofdestiny.com", false},
        {"WENDGATE_UPDATE_HOST", "http://127.0.0.1:0", false},
        {"WENDGATE_USER_SCRIPT_SITE", "https://user:pw@example.org", false},
        {"WENDGATE_KOLMAFIA_MAIN_SOURCE", "https://example.org/KoLmafia.java", true},
    };
    for (const auto& c : cases) {
        ScopedEnv set(c.setting, c.value);
        EXPECT_EQ(!settingProblem(settingNamed(c.setting)).has_value(), c.accepted)
            << c.setting << "=\"" << c.value << "\"";
    }
}

TEST(Settings, TheLineNamesTheSettingTheValueAndWhatIsExpected) {
    ScopedEnv set("WENDGATE_SERVER", "www.kingdomofloathing.com");
    EXPECT_EQ(settingProblem(settingNamed("WENDGATE_SERVER")),
              "Setting WENDGATE_SERVER=\"www.kingdomofloathing.com\" cannot be used: expected an http:// or "
              "https:// URL with a host name (a port, when it names one, from 1 to 65535).");
    // A user and password is not shown, in a URL or a host.
    for (const auto& [setting, value, shown] : {
             std::tuple{"WENDGATE_SERVER", "https://user:secret@host:8443/x?a@b", "https://***@host:8443/x?a@b"},
             std::tuple{"WENDGATE_UPDATE_HOST", "http://a@b:c@mirror", "http://***@mirror"},
             std::tuple{"WENDGATE_USE_PROXY_SERVER", "user:secret@proxy:3128", "***@proxy:3128"},
         }) {
        ScopedEnv set(setting, value);
        auto line = settingProblem(settingNamed(setting));
        ASSERT_TRUE(line) << value;
        EXPECT_TRUE(line->starts_with("Setting " + std::string(setting) + "=\"" + shown + "\" cannot be used: expected "))
            << *line;
        EXPECT_EQ(line->find("secret"), std::string::npos) << *line;
    }
    // A line feed in the value cannot break the line.
    ScopedEnv port("WENDGATE_PORT", "80\n81");
    EXPECT_EQ(settingProblem(settingNamed("WENDGATE_PORT")),
              "Setting WENDGATE_PORT=\"80\\n81\" cannot be used: expected a whole number from 0 to 65535 (0 picks a "
              "free port).");
}

TEST(Settings, UnsetSettingsTakeTheirDefaults) {
    testsupport::TempDir home;
    // The default data folder lies below HOME and the check creates it, so HOME has to point to
    // the temporary folder first; otherwise the test would write into the real home folder.
    ScopedEnv homeEnv("HOME", home.path().c_str());
    // Holds the overrides until the end of the test; a local variable in the loop would be gone
    // after each round. A null value means not set, which differs from set but empty.
    std::vector<std::unique_ptr<ScopedEnv>> unset;
    for (const auto& setting : settings()) unset.push_back(std::make_unique<ScopedEnv>(setting.name, nullptr));
    EXPECT_EQ(settingsProblem(), std::nullopt);
    // The default data folder is made with its subfolders.
    EXPECT_TRUE(std::filesystem::is_directory(home.file(".wendgate/logs/raw")));
}

TEST(Settings, TheDataFolderMustBeOneThatCanBeCreatedAndWritten) {
    testsupport::TempDir dir;
    // One lookup serves all the blocks below, because the environment is read anew at each call of
    // settingProblem.
    const Setting& folder = settingNamed("WENDGATE_DIRECTORY");
    {
        // Neither new nor data exists yet, so the check has to create the parent folders too.
        ScopedEnv set("WENDGATE_DIRECTORY", dir.file("new/data").c_str());
        EXPECT_EQ(settingProblem(folder), std::nullopt);
        for (const char* sub : {"state", "logs", "logs/raw", "logs/detailed"})
            EXPECT_TRUE(std::filesystem::is_directory(dir.file("new/data/") + sub)) << sub;
        // The write check leaves no file behind.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("new/data")))
            EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next check.
    std::ofstream(dir.file("plain-file")) << "x";
    {
        // Root may write anywhere, but not below a plain file.
        ScopedEnv set("WENDGATE_DIRECTORY", dir.file("plain-file/data").c_str());
        // The message names the first subfolder that could not be made, state/, together with the
        // reason given by the system.
        EXPECT_EQ(settingProblem(folder), "Setting WENDGATE_DIRECTORY=\"" + dir.file("plain-file/data") +
                                              "\" cannot be used: expected a folder that can be created and written; "
                                              "cannot create " + dir.file("plain-file/data/state/") +
                                              ": Not a directory.");
    }
    {
        // An empty value put the state and the logs in the root folder.
        ScopedEnv set("WENDGATE_DIRECTORY", "");
        EXPECT_NE(settingProblem(folder), std::nullopt);
    }
    {
        // With HOME gone as well there is no default to fall back on. The line then says (not set)
        // where it would otherwise quote the value.
        ScopedEnv unset("WENDGATE_DIRECTORY", nullptr);
        ScopedEnv noHome("HOME", nullptr);
        EXPECT_EQ(settingProblem(folder), "Setting WENDGATE_DIRECTORY (not set) cannot be used: expected a folder "
                                          "that can be created and written; neither WENDGATE_DIRECTORY nor HOME is "
                                          "set.");
    }
}

TEST(Settings, TheUsageAndTheReadmeShowEverySettingWithItsDefault) {
    std::string usage = usageText();
    // The match runs from the two leading spaces to the line feed, so a default that is missing,
    // changed or followed by more text fails.
    for (const auto& setting : settings())
        EXPECT_NE(usage.find("  " + setting.name + " (default: " + setting.shownDefault + ")\n"), std::string::npos)
            << setting.name;
    // The source folder is joined to the name at compile time, so the file is found from any
    // working directory. If it cannot be opened, the text stays empty and the search below fails.
    std::ifstream readme(WENDGATE_SOURCE_DIR "/README.md");
    std::stringstream text;
    text << readme.rdbuf();
    // The table has to match to the letter; on a failure the wanted table is printed, ready to be
    // copied into the README.
    EXPECT_NE(text.str().find(settingsMarkdownTable()), std::string::npos)
        << "README.md must hold the settings table as the program has it:\n"
        << settingsMarkdownTable();
}

}  // namespace
}  // namespace wendgate
