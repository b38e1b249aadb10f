/*
 * Exercises the cache directory functions on real files below a temporary directory. The fixture
 * makes the cache directory before each test, the test writes through the functions under test,
 * and the outcome is read back either as plain text or as a typed value. Together the tests fix
 * two different answers to bad input: a text that does not read raises the internal error, a file
 * that is missing raises the user error.
 */
#include "gamedata/CacheFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/Files.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using testsupport::readFile;

class CacheFiles : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // Must stand after dir, whose path it takes when it is initialised.
    CacheDirectory cache{dir.path() + "/cache/data"};
    void SetUp() override { ensureCacheDirectory(cache); }
};

TEST_F(CacheFiles, AreReplacedWholeWithExactlyTheTextAndNoTemporaryFileLeft) {
    writeCacheFile(cache, "semirares", "[\"old\"]");
    writeCacheFile(cache, "semirares", "[\"new\"]");
    EXPECT_EQ(readFile(cache.file("semirares")), "[\"new\"]");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(cache.path))
        names.push_back(entry.path().filename().string());
    // Comparing the whole listing, not just the one file, makes a leftover from either write show
    // up as a second name.
    EXPECT_EQ(names, std::vector<std::string>{"semirares"});
}

TEST_F(CacheFiles, ReadBackOnlyWhenTheWholeTextIsOneValue) {
    using Names = std::vector<std::string>;
    writeCacheFile(cache, "semirares", " [\"a\", \"b\"]");
    EXPECT_EQ(readCacheValue<Names>(cache.file("semirares")), (Names{"a", "b"}));
    // In turn: a trailing line feed, no text, an unclosed list and an element of the wrong type. A
    // leading blank, as above, is accepted.
    for (const char* text : {"[\"a\"]\n", "", "[\"a\"", "[1]"}) {
        writeCacheFile(cache, "semirares", text);
        try {
            readCacheValue<Names>(cache.file("semirares"));
            ADD_FAILURE() << text;
        } catch (const KoL::InternalError& e) {
            EXPECT_NE(e.message().find(cache.file("semirares")), std::string::npos) << e.message();
        }
    }
    EXPECT_THROW(readCacheValue<Names>(cache.file("missing")), KoL::UserError);
    EXPECT_EQ(readCacheText(cache.file("missing")), std::nullopt);
}

TEST_F(CacheFiles, AnEmptyListNeverReplacesAFileThatHoldsData) {
    using Names = std::vector<std::string>;
    replaceCacheList(cache, "semirares", Names{}, "source.txt");
    EXPECT_EQ(readFile(cache.file("semirares")), "[]");
    // An empty list may still be written over "[]", as that file holds nothing to lose.
    replaceCacheList(cache, "semirares", Names{}, "source.txt");
    replaceCacheList(cache, "semirares", Names{"a"}, "source.txt");
    testsupport::StdoutCapture out;
    replaceCacheList(cache, "semirares", Names{}, "source.txt");
    EXPECT_EQ(out.finish(), "Nothing read from source.txt: " + cache.file("semirares") + " keeps its data\n");
    EXPECT_EQ(readFile(cache.file("semirares")), "[\"a\"]");
}

TEST_F(CacheFiles, TheDirectoryIsCreatedWithItsParentsAndAnUnwritableOneFails) {
    CacheDirectory fresh{dir.path() + "/a/b/cache/data"};
    ensureCacheDirectory(fresh);
    EXPECT_TRUE(std::filesystem::is_directory(fresh.path));
    ensureCacheDirectory(fresh);

    std::filesystem::create_directory(dir.path() + "/locked");
    chmod((dir.path() + "/locked").c_str(), 0500);
    // Mode 0500 denies creating entries, but root passes over permission bits, so the check means
    // nothing there.
    if (geteuid() != 0) {
        EXPECT_THROW(ensureCacheDirectory(CacheDirectory{dir.path() + "/locked/cache/data"}), KoL::UserError);
    }
    EXPECT_THROW(writeCacheFile(CacheDirectory{dir.path() + "/none"}, "items", "[]"), KoL::UserError);
}

}  // namespace
}  // namespace wendgate
