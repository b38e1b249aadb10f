/*
 * Runs the whole data file update against two local hosts, one in the part of the mirror and one
 * in the part of every upstream source, with a fixed clock and a temporary cache. A test fills the
 * hosts and, where it matters, an old cache, then runs the update and looks at what it leaves: the
 * printed lines, the paths each host was asked for, and the cache files. Two of those files are
 * stamps, last_update and last_attempt, which decide whether the next run downloads at all.
 */
#include "gamedata/DataFileUpdate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/DataHost.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using namespace std::chrono_literals;
using testsupport::DataHost;
using testsupport::mirrorPath;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::StdoutCapture;

// 2012-09-02 12:00:05.25 UTC
const UtcTime now = UtcTime(std::chrono::seconds(1346587205)) + 250ms;
const std::string nowText = "2012-09-02 12:00:05.25 UTC";
// The quotes belong to the value, because a stamp holds the version in its written string form.
const std::string thisVersion = "\"wendgate/3.0-beta-5\"";

// Listed in the order in which the update writes them. The test of a failure in the fourth stage
// relies on it: the first three names are then new and the last three old.
const char* const stageFiles[] = {"items",           "recipes",          "semirares",
                                  "choice-spoilers", "pulverize-groups", "faxbot-monsterlist"};

// Takes the version with its quotes already on, so that the result is exactly the text a run
// writes, such as ("wendgate/3.0-beta-5",2012-09-02 12:00:05.25 UTC).
std::string stamp(const std::string& version, UtcTime time) { return "(" + version + "," + showUtcTime(time) + ")"; }

class DataFileUpdate : public ::testing::Test {
protected:
    // The requests have to reach the local hosts directly, whatever proxy setting the tests are
    // started with.
    ScopedEnv noProxy{"WENDGATE_USE_PROXY_SERVER", nullptr};
    testsupport::TempDir dir;
    DataHost mirror, upstream;
    // Built from the URLs of the hosts and the path of the directory, so those members must be
    // declared first. The main source setting is the URL of one whole file, while the other
    // upstream settings are sites to which a path is added. The clock gives the same instant on
    // every call, which makes the stamps predictable.
    DataFileUpdateSettings settings{
        DataSources{{"WENDGATE_UPDATE_HOST", mirror.url()},
                    {"WENDGATE_KOLMAFIA_REPOSITORY", upstream.url()},
                    {"WENDGATE_KOLMAFIA_MAIN_SOURCE", upstream.url() + "/java/KoLmafia.java"},
                    {"WENDGATE_USER_SCRIPT_SITE", upstream.url()},
                    {"WENDGATE_FAXBOT_SITE", upstream.url()}},
        CacheDirectory{dir.path() + "/cache/data"}, [] { return now; }};

    std::string cached(const std::string& name) const { return readFile(settings.cache.file(name)); }

    void serveEverythingOnTheMirror() {
        testsupport::serveGameData2012OnMirror(mirror);
        testsupport::serveFixturesOnMirror(mirror);
    }

    // The text is a list that is not empty, so it counts as data worth keeping, and it serves as a
    // mark for a file the update left alone. No stamps are written, so an update after this still
    // downloads.
    void writeOldCache() {
        ensureCacheDirectory(settings.cache);
        for (const char* name : stageFiles)
            writeCacheFile(settings.cache, name, "[\"old\"]");
    }

    // Runs the update and returns what it printed.
    std::string update() {
        StdoutCapture capture;
        updateDataFiles(settings);
        return capture.finish();
    }
};

TEST_F(DataFileUpdate, AFirstRunDownloadsEveryFileFromTheMirrorInOrderAndStampsTheRun) {
    serveEverythingOnTheMirror();
    EXPECT_EQ(update(), "Downloading data files...\nData files updated.\n");

    EXPECT_EQ(mirror.requestedPaths(),
              (std::vector<std::string>{
                  mirrorPath("itemdescs.txt"), mirrorPath("fullness.txt"), mirrorPath("inebriety.txt"),
                  mirrorPath("spleenhit.txt"), mirrorPath("concoctions.txt"), mirrorPath("KoLmafia.java"),
                  mirrorPath("68727.user.js"), mirrorPath("67792.user.js"), mirrorPath("faxbot.xml")}));
    EXPECT_TRUE(upstream.requestedPaths().empty());
    EXPECT_EQ(cached("last_update"), "(" + thisVersion + "," + nowText + ")");
    // A completed run leaves the same text in both stamps; they differ only after a failure.
    EXPECT_EQ(cached("last_attempt"), cached("last_update"));
    for (const char* name : stageFiles)
        EXPECT_TRUE(cached(name).starts_with("[")) << name;
    // The list keeps the source's order and its repeats: "All The Rave" stands in it twice.
    EXPECT_EQ(cached("semirares"),
              R"(["Le Chauve-Souris du Parfum","All The Rave","Bad ASCII Art","Yo Ho Ho and a Bottle of Whatever",)"
              R"("The \\\"Fun\\\" House","All The Rave"])");
    EXPECT_EQ(cached("pulverize-groups"),
              R"([("Twinkly",[100]),("Worthless",[101,102,101,1,2,3]),("Hot",[7]),("Unused",[104])])");

    // Fresh now: the next run reads one stamp and ends.
    EXPECT_EQ(update(), "");
    // The host's record covers both runs, so nine in total means that the second asked for
    // nothing.
    EXPECT_EQ(mirror.requestedPaths().size(), 9u);
}

TEST_F(DataFileUpdate, AFailingMirrorSendsEachFileToItsUpstreamSource) {
    // Each upstream file lies at a path of its own kind, unlike the mirror, where all of them
    // share one directory.
    for (const char* name : {"itemdescs.txt", "fullness.txt", "inebriety.txt", "spleenhit.txt", "concoctions.txt"})
        upstream.serve(std::string("/svnroot/kolmafia/src/data/") + name,
                       testsupport::testDataFile(std::string("game-data-2012/") + name));
    auto fixture = [](const char* name) {
        return testsupport::testDataFile(std::string("data-file-fixtures/") + name);
    };
    upstream.serve("/java/KoLmafia.java", fixture("KoLmafia.java"));
    upstream.serve("/scripts/source/68727.user.js", fixture("68727.user.js"));
    upstream.serve("/scripts/source/67792.user.js", fixture("67792.user.js"));
    upstream.serve("/faxbot/faxbot.xml", fixture("faxbot.xml"));
    // The mirror has none of the files: each is an error page.
    std::string printed = update();
    EXPECT_TRUE(printed.starts_with("Downloading data files...\nload_data_file exception: user error (" + mirror.url() +
                                    "/wendgate/files/data-mirror/itemdescs.txt answered with status 404)\n"))
        << printed;
    EXPECT_TRUE(printed.ends_with("\nData files updated.\n")) << printed;
    std::size_t fallbacks = 0;
    // Searching on from one past the last hit finds the next line and cannot find the same one
    // again.
    for (std::size_t at = printed.find("load_data_file exception: "); at != std::string::npos;
         at = printed.find("load_data_file exception: ", at + 1))
        ++fallbacks;
    // One line for each file: a mirror that failed for one file is still tried first for the next.
    EXPECT_EQ(fallbacks, 9u);
    EXPECT_EQ(upstream.requestedPaths().size(), 9u);
    EXPECT_EQ(cached("last_update"), "(" + thisVersion + "," + nowText + ")");
}

TEST_F(DataFileUpdate, ADownloadFailureInTheFourthStageKeepsTheLaterFilesAndStampsFailed) {
    writeOldCache();
    serveEverythingOnTheMirror();
    // The upstream host serves nothing in this test, so the file fails at both places. The failure
    // that ends the run is the upstream one, which is why the message holds that URL.
    mirror.remove(mirrorPath("68727.user.js"));
    std::string printed = update();
    EXPECT_TRUE(printed.ends_with("Failed to update data files: user error (" + upstream.url() +
                                  "/scripts/source/68727.user.js answered with status 404)\n"))
        << printed;
    // Each stage writes its file before the next one starts, so the work done before the failure
    // stays.
    for (const char* name : {"items", "recipes", "semirares"})
        EXPECT_NE(cached(name), "[\"old\"]") << name;
    for (const char* name : {"choice-spoilers", "pulverize-groups", "faxbot-monsterlist"})
        EXPECT_EQ(cached(name), "[\"old\"]") << name;
    // Only last_update turns to "failed". last_attempt keeps the time, and with it the next run
    // can tell how long ago the failure was.
    EXPECT_EQ(cached("last_update"), "failed");
    EXPECT_EQ(cached("last_attempt"), "(" + thisVersion + "," + nowText + ")");
}

TEST_F(DataFileUpdate, FailedChecksOfItemsAndSemiraresKeepTheirFilesAndTheRunGoesOn) {
    writeOldCache();
    serveEverythingOnTheMirror();
    // Reads as two items, X with id 7 and Y with id 8, which the check turns down and prints in
    // full.
    mirror.serve(mirrorPath("itemdescs.txt"), "1\n7\ta\tb\tX\n8\ta\tb\tY\n");
    mirror.serve(mirrorPath("KoLmafia.java"), "{ \"Something Else\", SEMIRARE },\n");
    std::string printed = update();
    EXPECT_EQ(printed,
              "Downloading data files...\n"
              "  ---   \nError parsing item names!\n  ---   \n"
              "  2 items, data:\n"
              "      [[(\"name\",\"X\"),(\"id\",\"7\")],[(\"name\",\"Y\"),(\"id\",\"8\")]]\n"
              "  ---   \nError parsing item names!\n  ---   \n"
              "Error parsing semirares!\n"
              "Data files updated.\n");
    // A failed check costs only its own file: the later stages still write theirs, and the last
    // printed line still reports success. A failed download, in contrast, ends the run.
    EXPECT_EQ(cached("items"), "[\"old\"]");
    EXPECT_EQ(cached("semirares"), "[\"old\"]");
    EXPECT_NE(cached("recipes"), "[\"old\"]");
    EXPECT_NE(cached("faxbot-monsterlist"), "[\"old\"]");
}

// A source that always reads empty keeps its file and is reported, but must
// not hold up the other stages nor send every later run to download again.
TEST_F(DataFileUpdate, AStageThatReadsNothingKeepsItsFileAndTheUpdateStillCountsAsDone) {
    writeOldCache();
    serveEverythingOnTheMirror();
    // A recipes table of another layout, and a page of another kind with a
    // success status.
    mirror.serve(mirrorPath("concoctions.txt"), "# a new layout\nsomething else entirely\n");
    mirror.serve(mirrorPath("faxbot.xml"), "<html><body>maintenance</body></html>");
    std::string printed = update();
    EXPECT_EQ(printed, "Downloading data files...\nNothing read from concoctions.txt: " +
                           settings.cache.file("recipes") + " keeps its data\nNothing read from faxbot.xml: " +
                           settings.cache.file("faxbot-monsterlist") + " keeps its data\nData files updated.\n");
    EXPECT_EQ(cached("recipes"), "[\"old\"]");
    EXPECT_EQ(cached("faxbot-monsterlist"), "[\"old\"]");
    for (const char* name : {"items", "semirares", "choice-spoilers", "pulverize-groups"})
        EXPECT_NE(cached(name), "[\"old\"]") << name;
    EXPECT_EQ(cached("last_update"), "(" + thisVersion + "," + nowText + ")");
    // The stamp counts as fresh although two stages kept their old files, so this run prints
    // nothing and the request count stays at nine.
    EXPECT_EQ(update(), "");
    EXPECT_EQ(mirror.requestedPaths().size(), 9u);
}

TEST_F(DataFileUpdate, TheStampsDecideWhetherARunDownloads) {
    const std::string otherVersion = "\"wendgate/2.9\"";
    struct Case {
        const char* what;
        std::optional<std::string> lastUpdate, lastAttempt;
        std::string firstLine;  // empty: the run does nothing
    };
    // A run does nothing when last_update is of this version and less than a day old, or when
    // last_attempt is of this version and recent: one hour holds it back, three do not. Times in
    // the future and stamps of another version hold nothing back. The first line gives an age
    // whenever last_update reads as a stamp, even a negative one; with "failed", no file or a
    // stray line feed it says "Downloading". The limit is exact: 86399.9 s is fresh, 86400 s is
    // not.
    const Case cases[] = {
        {"no stamps", std::nullopt, std::nullopt, "Downloading data files..."},
        {"updated almost a day ago", stamp(thisVersion, now - 86399900ms), std::nullopt, ""},
        {"updated a day ago", stamp(thisVersion, now - 24h), std::nullopt, "Updating data files... [86400s old]"},
        {"a day old, attempted an hour ago", stamp(thisVersion, now - 25h), stamp(thisVersion, now - 1h), ""},
        {"failed, attempted an hour ago", "failed", stamp(thisVersion, now - 1h), ""},
        {"failed, attempted three hours ago", "failed", stamp(thisVersion, now - 3h), "Downloading data files..."},
        {"another version a minute ago", stamp(otherVersion, now - 60500ms), std::nullopt,
         "Updating data files... [60.5s old]"},
        {"another version attempted an hour ago", "failed", stamp(otherVersion, now - 1h), "Downloading data files..."},
        {"an update in the future", stamp(thisVersion, now + 1h), std::nullopt, "Updating data files... [-3600s old]"},
        {"an attempt in the future", "failed", stamp(thisVersion, now + 1h), "Downloading data files..."},
        {"a stamp followed by a line feed", stamp(thisVersion, now - 1h) + "\n", std::nullopt,
         "Downloading data files..."},
    };
    // No hosts: a run that downloads fails at its first file, off the network.
    settings.sources = DataSources{{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}, {"E", ""}};
    for (const Case& c : cases) {
        // Removes the stamps of the case before, so that a case without a stamp really has no such
        // file.
        std::filesystem::remove_all(settings.cache.path);
        ensureCacheDirectory(settings.cache);
        if (c.lastUpdate) writeCacheFile(settings.cache, "last_update", *c.lastUpdate);
        if (c.lastAttempt) writeCacheFile(settings.cache, "last_attempt", *c.lastAttempt);
        std::string printed = update();
        if (c.firstLine.empty()) {
            EXPECT_EQ(printed, "") << c.what;
            // Where the case has no last_attempt, the missing file reads as empty text, which
            // shows that an idle run does not create one.
            EXPECT_EQ(cached("last_attempt"), c.lastAttempt.value_or("")) << c.what;
            continue;
        }
        EXPECT_TRUE(printed.starts_with(c.firstLine + "\n")) << c.what << ": " << printed;
        // The attempt is stamped even though the download failed, and replaces whatever stamp the
        // case began with.
        EXPECT_EQ(cached("last_attempt"), "(" + thisVersion + "," + nowText + ")") << c.what;
        EXPECT_EQ(cached("last_update"), "failed") << c.what;
    }
}

TEST_F(DataFileUpdate, ASecondRunWhileOneIsDownloadingReturnsAtOnce) {
    serveEverythingOnTheMirror();
    mirror.hold();
    StdoutCapture capture;
    std::thread first([this] { updateDataFiles(settings); });
    // Once a request has arrived, the first run is surely inside its download. Without this wait
    // the second run could start first and take its place.
    ASSERT_TRUE(mirror.waitForRequests(1));
    // The first run holds the update and waits for its first download; the
    // clock of the second says a day later, so only the lock can stop it.
    DataFileUpdateSettings later = settings;
    later.now = [] { return now + 48h; };
    // Runs on the test's own thread while the mirror still holds its replies. If it waited for the
    // first run instead of returning, release() would never be reached and the test would hang.
    updateDataFiles(later);
    mirror.release();
    first.join();
    // The lines of one run only: the second prints nothing, not even that it was turned away.
    EXPECT_EQ(capture.finish(), "Downloading data files...\nData files updated.\n");
    EXPECT_EQ(mirror.requestedPaths().size(), 9u);
}

TEST_F(DataFileUpdate, ACacheDirectoryThatCannotBeMadeRaises) {
    std::filesystem::create_directories(dir.path() + "/cache");
    // A plain file at the path where the directory belongs. This failure leaves the update as an
    // exception, unlike a failed download, which is printed and stamped.
    std::ofstream(dir.path() + "/cache/data") << "a file, not a directory";
    EXPECT_THROW(updateDataFiles(settings), KoL::UserError);
}

TEST(DataFileAge, IsShownInSecondsWithTheFractionTrimmed) {
    EXPECT_EQ(showAge(90500ms), "90.5s");
    EXPECT_EQ(showAge(24h), "86400s");
    EXPECT_EQ(showAge(-3s - 250ms), "-3.25s");
    // Six decimals are the finest step shown here, written out in full and not with an exponent.
    EXPECT_EQ(showAge(1us), "0.000001s");
    EXPECT_EQ(showAge(0s), "0s");
}

}  // namespace
}  // namespace wendgate
