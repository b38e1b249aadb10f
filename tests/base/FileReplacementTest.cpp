/*
 * Checks that writing through a temporary file replaces the target whole, ends the content with a
 * newline and leaves no temporary file, whether the rename succeeds or fails. The tests work in a
 * TempDir and count its entries afterwards, so a leftover file shows up as a second entry.
 */
#include "base/FileReplacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/Exceptions.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using testsupport::readFile;

// Counts direct entries only, so a directory with something inside it is still one entry.
std::size_t entries(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(FileReplacement, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    testsupport::TempDir dir;
    std::string target = dir.file("chat-Me.state");
    writeFileViaTemp(target, dir.path(), "abc");
    EXPECT_EQ(readFile(target), "abc\n");
    // The explicit length keeps the NUL byte, at which a plain literal would end. Three bytes go
    // in and four come back with the newline.
    writeFileViaTemp(target, dir.path(), std::string("x\0y", 3));
    EXPECT_EQ(readFile(target), std::string("x\0y\n", 4));
    EXPECT_EQ(entries(dir.path()), 1u);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileReplacement, ConcurrentWritersUseTheirOwnTemporaryFiles) {
    testsupport::TempDir dir;
    std::string target = dir.file("t");
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) writeFileViaTemp(target, dir.path(), std::string(100, 'a' + i));
        });
    for (auto& w : writers) w.join();
    std::string content = readFile(target);
    ASSERT_EQ(content.size(), 101u);
    // A file mixed from two writers would hold two different letters, so comparing with a run of
    // the first letter detects it.
    EXPECT_EQ(content, std::string(100, content[0]) + "\n");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(FileReplacement, AFailedRenameRemovesTheTemporaryFile) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir.file("occupied"));
    std::filesystem::create_directory(dir.file("occupied/inside"));
    // A file cannot be renamed over a directory, so the write fails at its last step, when the
    // temporary file already exists.
    EXPECT_THROW(writeFileViaTemp(dir.file("occupied"), dir.path(), "x"), KoL::UserError);
    EXPECT_EQ(entries(dir.path()), 1u);
    EXPECT_THROW(writeFileViaTemp(dir.file("t"), dir.file("missing"), "x"), KoL::UserError);
}

}  // namespace
}  // namespace wendgate
