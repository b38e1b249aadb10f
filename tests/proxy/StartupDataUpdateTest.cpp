// The real program's data thread: the reference data is brought up to date
// before the first page is served.

#include <gtest/gtest.h>

#include "proxy/WendgateProcess.h"
#include "support/DataHost.h"
#include "support/Files.h"
#include "support/ScriptedServer.h"

namespace wendgate {
namespace {

TEST(StartupDataUpdate, DownloadsTheDataFilesIntoTheWorkingDirectoryBeforeServing) {
    // The servers and the folder are declared before the program that uses them, so C++ destroys
    // them after it.
    testsupport::DataHost mirror;
    testsupport::serveGameData2012OnMirror(mirror);
    testsupport::serveFixturesOnMirror(mirror);
    testsupport::ScriptedServer game([](const testsupport::RecordedRequest&) {
        return testsupport::ScriptedReply::raw(testsupport::replyWithLength(200, "game"));
    });
    testsupport::TempDir workDir;
    proxytest::WendgateProcess wendgate(game.url("/"), workDir.path(), {{"WENDGATE_UPDATE_HOST", mirror.url()}});

    // Serving means the start-up run has returned.
    EXPECT_NE(wendgate.process->output().find("Downloading data files...\nData files updated.\n"), std::string::npos)
        << wendgate.process->output();
    // The downloaded items file has to equal the expected one byte for byte.
    EXPECT_EQ(testsupport::readFile(workDir.file("cache/data/items")),
              testsupport::testDataFile("game-data-2012/items.golden"));
    // A successful run stamps the cache with the program version; a failed run leaves the word
    // failed there instead, as the next test shows.
    EXPECT_TRUE(testsupport::readFile(workDir.file("cache/data/last_update")).starts_with("(\"wendgate/3.0-beta-5\","));
}

TEST(StartupDataUpdate, WithoutDataHostsTheFailureIsReportedAndThePagesAreServed) {
    testsupport::ScriptedServer game([](const testsupport::RecordedRequest&) {
        return testsupport::ScriptedReply::raw(testsupport::replyWithLength(200, "game"));
    });
    testsupport::TempDir workDir;
    proxytest::installFixtureScripts(workDir.path());
    // No update host is given, so the update runs through its sources: the first message names the
    // empty update host, the second the empty repository setting, after which the update gives up.
    proxytest::WendgateProcess wendgate(game.url("/"), workDir.path());
    std::string output = wendgate.process->output();
    EXPECT_NE(output.find("Downloading data files...\n"
                          "load_data_file exception: user error (no download of itemdescs.txt: the setting "
                          "WENDGATE_UPDATE_HOST is empty)\n"
                          "Failed to update data files: user error (no download of itemdescs.txt: the setting "
                          "WENDGATE_KOLMAFIA_REPOSITORY is empty)\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(testsupport::readFile(workDir.file("cache/data/last_update")), "failed");
    // GoogleTest evaluates the text after << only when the check fails, so the second curl call
    // does not run on success.
    EXPECT_TRUE(wendgate.curl("/main.php").output.ends_with("game")) << wendgate.curl("/main.php").output;
}

}  // namespace
}  // namespace wendgate
