/*
 * Checks the way from a data URL to table rows: fetching one text, choosing between mirror and
 * upstream, and splitting the text into lines and columns. Local hosts that record their requests
 * stand at the other end, so a test can tell both what came back and who was asked. A mirror
 * failure becomes one printed line and the upstream source is tried; a failure there reaches the
 * caller as an exception.
 */
#include "gamedata/Download.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "support/DataHost.h"
#include "support/Process.h"
#include "support/ScriptedServer.h"
#include "support/Sockets.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using testsupport::DataHost;
using testsupport::ScopedEnv;
using testsupport::StdoutCapture;

DataSource at(const DataHost& host, const char* setting) { return DataSource{setting, host.url()}; }

// Nothing listens on the port, so the connection itself fails and no reply of any status comes.
DataSource closedPort(const char* setting) {
    return DataSource{setting, "http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort())};
}

TEST(ColumnSplit, TakesTheTextsBetweenTabs) {
    struct Case {
        std::string line;
        MafiaRow columns;
    };
    // A line with n tabs gives n + 1 columns, so empty ones keep their place: "a\tb\t" gives
    // three. A carriage return is not trimmed and stays in the last column.
    const Case cases[] = {
        {"a\t\tb", {"a", "", "b"}}, {"a\tb\t", {"a", "b", ""}}, {"no tab", {"no tab"}}, {"", {""}},
        {"x\ty\r", {"x", "y\r"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitColumns(c.line), c.columns) << c.line;
}

TEST(MafiaRows, DropTheFirstLineEmptyLinesAndComments) {
    // The first line is dropped whatever it holds. A comment needs its # in the very first
    // position, so " #kept" stays a row, and the last line counts without a line feed.
    EXPECT_EQ(mafiaRows("# version line\n# comment\na\tb\n\n #kept\tx\nlast"),
              (std::vector<MafiaRow>{{"a", "b"}, {" #kept", "x"}, {"last"}}));
    EXPECT_EQ(mafiaRows("3\n"), std::vector<MafiaRow>{});
    EXPECT_EQ(mafiaRows("\n"), std::vector<MafiaRow>{});
    // A text without even a first line is an error, not an empty table.
    EXPECT_THROW(mafiaRows(""), KoL::UserError);
}

class LoadDataFile : public ::testing::Test {
protected:
    ScopedEnv noProxy{"WENDGATE_USE_PROXY_SERVER", nullptr};
    DataHost mirror, upstream;
    // The two paths differ so that a recorded request shows which URL was used, while the shared
    // short name is what messages call the file.
    DataUrl mirrorFile{at(mirror, "WENDGATE_UPDATE_HOST"), "/m/file.txt", "file.txt"};
    DataUrl upstreamFile{at(upstream, "WENDGATE_KOLMAFIA_REPOSITORY"), "/u/file.txt", "file.txt"};
};

TEST_F(LoadDataFile, TakesTheMirrorWhenItAnswersAndAsksNothingElse) {
    mirror.serve("/m/file.txt", "from the mirror");
    StdoutCapture capture;
    EXPECT_EQ(load_data_file(upstreamFile, mirrorFile), "from the mirror");
    EXPECT_EQ(capture.finish(), "");
    EXPECT_TRUE(upstream.requestedPaths().empty());
}

TEST_F(LoadDataFile, FallsBackToTheUpstreamSourceWithOneLineForAMirrorThatFails) {
    upstream.serve("/u/file.txt", "from upstream");
    struct Case {
        const char* what;
        DataUrl mirror;
        std::string line;
    };
    DataUrl down{closedPort("WENDGATE_UPDATE_HOST"), "/m/file.txt", "file.txt"};
    DataUrl empty{{"WENDGATE_UPDATE_HOST", ""}, "/m/file.txt", "file.txt"};
    const Case cases[] = {
        {"error page", mirrorFile,
         "load_data_file exception: user error (" + mirror.url() + "/m/file.txt answered with status 404)\n"},
        {"down", down, "load_data_file exception: "},
        {"empty host", empty,
         "load_data_file exception: user error (no download of file.txt: the setting WENDGATE_UPDATE_HOST is "
         "empty)\n"},
    };
    for (const Case& c : cases) {
        StdoutCapture capture;
        EXPECT_EQ(load_data_file(upstreamFile, c.mirror), "from upstream") << c.what;
        std::string printed = capture.finish();
        // Only the start is compared, because the wording after a refused connection is left open
        // in the "down" case.
        EXPECT_TRUE(printed.starts_with(c.line)) << c.what << ": " << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << c.what << ": " << printed;
    }
}

TEST_F(LoadDataFile, RaisesTheUpstreamFailure) {
    StdoutCapture capture;
    try {
        load_data_file(upstreamFile, mirrorFile);
        FAIL() << "no failure";
    } catch (const HttpStatusError& e) {
        // The message is the upstream one; the mirror's failure before it was only printed.
        EXPECT_EQ(e.message(), upstream.url() + "/u/file.txt answered with status 404");
    }
    EXPECT_EQ(mirror.requestedPaths(), std::vector<std::string>{"/m/file.txt"});
    EXPECT_EQ(upstream.requestedPaths(), std::vector<std::string>{"/u/file.txt"});
}

TEST(DownloadText, SendsAPlainGetWithTheProgramsUserAgent) {
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    testsupport::ScriptedServer server([](const testsupport::RecordedRequest&) {
        // The length is passed because a string made from the literal alone would end at the zero
        // byte. With the byte E9 it shows that the body arrives unchanged, neither cut short nor
        // converted.
        return testsupport::ScriptedReply::raw(testsupport::replyWithLength(200, std::string("a\0\xE9z", 4)));
    });
    std::string body = downloadText(DataUrl{{"S", "http://127.0.0.1:" + std::to_string(server.port())}, "/f", "f"});
    EXPECT_EQ(body, std::string("a\0\xE9z", 4));
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.header("User-Agent"), "wendgate/3.0-beta-5");
    EXPECT_EQ(sent.header("Cookie"), std::nullopt);
}

TEST(DownloadText, RefusesAReplyLargerThanTheBoundWithoutReadingIt) {
    ScopedEnv noProxy("WENDGATE_USE_PROXY_SERVER", nullptr);
    testsupport::ScriptedServer server([](const testsupport::RecordedRequest&) {
        // Declares a gigabyte and sends a little: the bound must stop it at the head.
        return testsupport::ScriptedReply::raw(
            testsupport::replyHead(200, {{"Content-Length", std::to_string(std::int64_t{1} << 30)}}) + "abc");
    });
    try {
        downloadText(DataUrl{{"S", "http://127.0.0.1:" + std::to_string(server.port())}, "/f", "f"});
        FAIL() << "no failure";
    } catch (const KoL::UserError& e) {
        EXPECT_NE(e.message().find("reply larger than 67108864 bytes"), std::string::npos) << e.message();
    }
}

TEST(DownloadText, RefusesASettingThatIsNoHttpUrl) {
    // Another scheme, no scheme at all and a local file. The message names the setting, so a user
    // can tell which value to correct.
    for (const char* value : {"ftp://example.org", "example.org", "file:///etc"}) {
        try {
            downloadText(DataUrl{{"WENDGATE_FAXBOT_SITE", value}, "/faxbot/faxbot.xml", "faxbot.xml"});
            FAIL() << value;
        } catch (const KoL::UserError& e) {
            EXPECT_TRUE(e.message().starts_with("the setting WENDGATE_FAXBOT_SITE is no http or https URL"))
                << e.message();
        }
    }
}

}  // namespace
}  // namespace wendgate
