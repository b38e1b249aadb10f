/*
 * Checks process set-up and the browser launch against real process state: the SIGPIPE handler,
 * the working directory and PATH. The launch tests point PATH either at a fake xdg-open or at an
 * empty directory.
 */
#include "base/PlatformHelpers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/Exceptions.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

TEST(PlatformHelpers, InitIgnoresBrokenPipesAndRunsTheBody) {
    auto before = std::filesystem::current_path();
    EXPECT_EQ(platformInit([] { return 7; }), 7);
    struct sigaction action {};
    // With a null new action, sigaction only reports the current one.
    sigaction(SIGPIPE, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
    // The test binary has no Resources directory beside it: the working
    // directory stays where it was.
    EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST(PlatformHelpers, LaunchBrowserStartsXdgOpenWithTheLocalUrl) {
    testsupport::TempDir dir;
    std::string fake = dir.file("xdg-open");
    {
        std::ofstream script(fake);
        // The script writes its arguments beside itself, one per line. The inner block closes the
        // file before it is run.
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n";
    }
    chmod(fake.c_str(), 0755);
    // The system directories stay in PATH because the script calls dirname.
    testsupport::ScopedEnv path("PATH", (dir.path() + ":/usr/bin:/bin").c_str());
    launchBrowser(18481);
    std::string args;
    // The script runs in another process, so its output is polled for up to 200 * 25 ms, five
    // seconds.
    for (int i = 0; i < 200 && args.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::ifstream in(dir.file("args"));
        std::stringstream s;
        s << in.rdbuf();
        args = s.str();
    }
    EXPECT_EQ(args, "http://127.0.0.1:18481/\n");
}

TEST(PlatformHelpers, LaunchBrowserFailsWithoutXdgOpen) {
    testsupport::TempDir empty;
    testsupport::ScopedEnv path("PATH", empty.path().c_str());
    EXPECT_THROW(launchBrowser(18481), KoL::UserError);
}

}  // namespace
}  // namespace wendgate
