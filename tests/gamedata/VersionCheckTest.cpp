/*
 * Checks the program's own version and the one fetched from the update host. The fetched text is
 * stripped of blanks and then either accepted or replaced by "?", so an error page never passes
 * for a version. An unreachable host or an empty setting raises instead.
 */
#include "gamedata/VersionCheck.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "support/DataHost.h"
#include "support/Sockets.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using testsupport::ScopedEnv;

TEST(VersionCheck, TheCurrentVersionIsTheProgramsOwn) { EXPECT_EQ(getCurrentVersion(), "v3.0-beta-5"); }

TEST(VersionCheck, TheLatestVersionIsTheHostsTextWhenItIsPlausible) {
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    testsupport::DataHost host;
    DataSource updateHost{"WENDGATE_UPDATE_HOST", host.url()};
    // One "v" and 99 digits make 100 characters, the longest text accepted; the case with one more
    // gives "?".
    std::string longest = "v" + std::string(99, '1');
    struct Case {
        std::string body;
        std::string version;
        int status = 200;
    };
    // Blanks go before the check, even inside the text and as the byte A0. What is left must start
    // with "v" and have something after it.
    const Case cases[] = {
        {"v3.1\n", "v3.1"},
        {" v 3 . 1 - b e t a\t\r\n\xA0", "v3.1-beta"},
        {longest, longest},
        {longest + "1", "?"},
        {"3.1", "?"},
        {"v", "?"},
        {"v3_1", "?"},
        {"", "?"},
        {"<html>v3.1</html>", "?"},
        {"v3.1", "?", 404},
    };
    for (const Case& c : cases) {
        host.serve("/wendgate/latest-version", c.body, c.status);
        EXPECT_EQ(getLatestVersion(updateHost), c.version) << c.body;
    }
    EXPECT_EQ(host.requestedPaths().size(), std::size(cases)) << "every call asks the host";
}

TEST(VersionCheck, AHostThatCannotBeReachedOrIsNotSetRaises) {
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    DataSource down{"WENDGATE_UPDATE_HOST", "http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort())};
    EXPECT_THROW(getLatestVersion(down), std::exception);
    // Without the variable, the call that takes no source finds no host, and the message names the
    // setting to fill in.
    ScopedEnv unset("WENDGATE_UPDATE_HOST", nullptr);
    try {
        getLatestVersion();
        FAIL() << "no failure";
    } catch (const KoL::UserError& e) {
        EXPECT_EQ(e.message(), "no download of latest-version: the setting WENDGATE_UPDATE_HOST is empty");
    }
}

}  // namespace
}  // namespace wendgate
