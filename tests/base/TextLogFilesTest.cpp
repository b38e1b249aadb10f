// The log writer's open files: looked at for replacement at most once per
// check period, and each one rotated to its earlier name between two
// writes once it would pass its size limit.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/TextLog.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using namespace std::chrono_literals;
using testsupport::readFile;

class TextLogFilesTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::filesystem::path previousDirectory = std::filesystem::current_path();
    std::chrono::steady_clock::time_point now{};
    TextLogOptions options{.rotateAt = std::int64_t{16} << 20, .replacementCheck = 1s, .clock = [this] { return now; }};

    void SetUp() override { std::filesystem::current_path(dir.path()); }
    void TearDown() override { std::filesystem::current_path(previousDirectory); }

    static void write(TextLogFiles& files, std::initializer_list<std::string> lines) {
        for (const auto& line : lines) files.add(TextLogLine{"timing-log.txt", line});
        files.flush();
    }
};

TEST_F(TextLogFilesTest, AFileMovedAwayIsNoticedOnlyAtTheNextCheck) {
    TextLogFiles files(options);
    write(files, {"one"});
    std::filesystem::rename("timing-log.txt", "moved.txt");
    now += 999ms;
    write(files, {"two"});
    EXPECT_FALSE(std::filesystem::exists("timing-log.txt")) << "looked at the file before the check was due";
    EXPECT_EQ(readFile("moved.txt"), "one\ntwo\n");
    now += 1ms;
    write(files, {"three"});
    EXPECT_EQ(readFile("timing-log.txt"), "three\n");
    EXPECT_EQ(readFile("moved.txt"), "one\ntwo\n");
}

TEST_F(TextLogFilesTest, AFileThatWouldPassItsLimitBecomesTheEarlierFileBetweenTwoWrites) {
    std::ofstream("timing-log.txt") << std::string(59, 'a') << "\n";  // 60 bytes from an earlier run
    std::ofstream("timing-log.old.txt") << "older\n";
    options.rotateAt = 64;
    TextLogFiles files(options);

    write(files, {"line 1"});  // 60 + 7 bytes would pass 64
    EXPECT_EQ(readFile("timing-log.old.txt"), std::string(59, 'a') + "\n");
    EXPECT_EQ(readFile("timing-log.txt"), "line 1\n");

    write(files, {"line 2", "line 3"});  // 7 + 14 bytes fit
    EXPECT_EQ(readFile("timing-log.txt"), "line 1\nline 2\nline 3\n");

    // One write larger than the limit goes whole into a file of its own.
    std::string longLine(100, 'x');
    write(files, {longLine, "after it"});
    EXPECT_EQ(readFile("timing-log.old.txt"), "line 1\nline 2\nline 3\n");
    EXPECT_EQ(readFile("timing-log.txt"), longLine + "\nafter it\n");
    write(files, {"next"});
    EXPECT_EQ(readFile("timing-log.old.txt"), longLine + "\nafter it\n");
    EXPECT_EQ(readFile("timing-log.txt"), "next\n");
}

}  // namespace
}  // namespace wendgate
