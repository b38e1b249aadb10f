// The log writer's open files: looked at for replacement before each write,
// and each one rotated to its earlier name between two writes once it would
// pass its size limit.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/TextLog.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using testsupport::readFile;

class TextLogFilesTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::filesystem::path previousDirectory = std::filesystem::current_path();
    TextLogOptions options{.rotateAt = std::int64_t{16} << 20};

    void SetUp() override { std::filesystem::current_path(dir.path()); }
    void TearDown() override { std::filesystem::current_path(previousDirectory); }

    static void write(TextLogFiles& files, std::initializer_list<std::string> lines) {
        for (const auto& line : lines) files.add(TextLogLine{"timing-log.txt", line});
        files.flush();
    }
};

// Each write is one batch; the file is taken away between two of them, and
// the next line must make it anew rather than go into the file taken away.
TEST_F(TextLogFilesTest, AFileRemovedMovedAwayOrReplacedGetsTheNextLine) {
    struct Case {
        const char* name;
        void (*takeAway)();
        std::string logAfter;   // timing-log.txt after "two" and "three"
        std::string movedFile;  // moved.txt, or empty when none is left
    };
    const Case cases[] = {
        {"removed", [] { std::filesystem::remove("timing-log.txt"); }, "two\nthree\n", ""},
        {"moved away", [] { std::filesystem::rename("timing-log.txt", "moved.txt"); }, "two\nthree\n", "one\n"},
        {"replaced by another file",
         [] {
             std::filesystem::rename("timing-log.txt", "moved.txt");
             std::ofstream("timing-log.txt") << "put there\n";
         },
         "put there\ntwo\nthree\n", "one\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("moved.txt");
        std::filesystem::remove("timing-log.txt");
        TextLogFiles files(options);
        write(files, {"one"});
        c.takeAway();
        write(files, {"two"});
        write(files, {"three"});
        EXPECT_EQ(readFile("timing-log.txt"), c.logAfter);
        if (!c.movedFile.empty()) {
            EXPECT_EQ(readFile("moved.txt"), c.movedFile);
        }
    }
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
