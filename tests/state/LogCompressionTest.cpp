#include "state/LogCompression.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

namespace fs = std::filesystem;

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// What the bzip2 tool makes of the bytes with 900k blocks.
std::string bzip2Of(const std::string& bytes) {
    auto result = testsupport::runProcess({"bzip2", "-9", "-c"}, bytes);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return result.output;
}

// The bytes the compressed file holds, by the bzip2 tool's test and
// decompression; nothing when it is no sound bzip2 file.
std::optional<std::string> decompressed(const std::string& path) {
    if (testsupport::runProcess({"bzip2", "-t", path}).exitCode != 0) return std::nullopt;
    return testsupport::runProcess({"bzip2", "-dc", path}).output;
}

std::vector<std::string> namesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const WhileLogClosed noneOpen = [](const std::string&, const std::function<void()>& step) {
    step();
    return true;
};

class LogCompression : public ::testing::Test {
protected:
    testsupport::TempDir data;
    testsupport::ScopedEnv directory{"WENDGATE_DIRECTORY", data.path().c_str()};
    std::string raw = data.path() + "/logs/raw/";
    std::string detailed = data.path() + "/logs/detailed/";
    std::map<std::string, std::string> originals;  // path to content
    int pauses = 0;
    Pause countPauses = [this] { ++pauses; };

    void SetUp() override {
        fs::create_directories(raw);
        fs::create_directories(detailed);
    }
    std::string logPath(int n) { return raw + "Tester-" + std::to_string(n) + ".ascension-log.sqlite3"; }
    std::string detailedPath(int n) { return detailed + "Tester-" + std::to_string(n) + "-detailed.txt"; }
    void put(const std::string& path, const std::string& bytes) {
        writeFile(path, bytes);
        originals[path] = bytes;
    }
    std::string run(std::int64_t current, const WhileLogClosed& whileClosed = noneOpen) {
        testsupport::StdoutCapture out;
        compressOldLogs("Tester", current, whileClosed, countPauses);
        return out.finish();
    }
    // Each log is there whole: as its original, or as a sound ".bz2" of it.
    void expectEveryLogSurvives(const std::string& when) {
        for (const auto& [path, bytes] : originals) {
            bool plain = fs::exists(path) && testsupport::readFile(path) == bytes;
            auto compressed = fs::exists(path + ".bz2") ? decompressed(path + ".bz2") : std::nullopt;
            if (fs::exists(path + ".bz2")) {
                EXPECT_EQ(compressed, bytes) << when << ": " << path << ".bz2";
            }
            EXPECT_TRUE(plain || compressed == bytes) << when << ": " << path << " is lost";
        }
    }
};

std::string compressionLines(const std::string& path) {
    return "compressing " + path + "\ncompressed " + path + "\ncompression ok, removing file " + path + "\n";
}

TEST_F(LogCompression, CompressesTheEarlierAscensionsInOrderAndKeepsTheCurrentOne) {
    for (int n = 1; n <= 4; ++n) put(logPath(n), n == 2 ? "" : randomBytes(40000 + 1000 * n, n));  // "" too
    put(detailedPath(1), "detailed log of the first run\n");
    put(detailedPath(3), std::string(100000, 'a'));
    EXPECT_EQ(run(4), compressionLines(detailedPath(1)) + compressionLines(logPath(1)) +
                          compressionLines(logPath(2)) + compressionLines(detailedPath(3)) +
                          compressionLines(logPath(3)));
    for (const auto& [path, bytes] : originals) {
        if (path == logPath(4)) continue;
        EXPECT_FALSE(fs::exists(path)) << path;
        EXPECT_EQ(decompressed(path + ".bz2"), bytes) << path;
        EXPECT_EQ(testsupport::readFile(path + ".bz2"), bzip2Of(bytes)) << path;
    }
    EXPECT_EQ(testsupport::readFile(logPath(4)), originals[logPath(4)]);
    EXPECT_FALSE(fs::exists(logPath(4) + ".bz2"));
    // A pause after each piece written and each piece read back.
    std::size_t pieces = 0;
    for (const auto& [path, bytes] : originals)
        if (path != logPath(4)) {
            auto size = fs::file_size(path + ".bz2");
            pieces += (size + 16375) / 16376 + (size + 32759) / 32760;
        }
    EXPECT_GE(static_cast<std::size_t>(pauses), pieces);

    // A later login finds nothing left to do; a first ascension never has.
    EXPECT_EQ(run(4), "");
    EXPECT_EQ(run(1), "");
    EXPECT_EQ(namesIn(raw), (std::vector<std::string>{"Tester-1.ascension-log.sqlite3.bz2",
                                                      "Tester-2.ascension-log.sqlite3.bz2",
                                                      "Tester-3.ascension-log.sqlite3.bz2",
                                                      "Tester-4.ascension-log.sqlite3"}));
}

TEST_F(LogCompression, AnInterruptedRunIsFinishedOrRedone) {
    put(logPath(1), randomBytes(30000, 1));
    put(logPath(2), randomBytes(30000, 2));
    // 1: the run stopped after its compressed file was in place; 2: one that
    // was cut off while it was written, beside a temporary file a killed run
    // left.
    writeFile(logPath(1) + ".bz2", bzip2Of(originals[logPath(1)]));
    std::string cut = bzip2Of(originals[logPath(2)]);
    writeFile(logPath(2) + ".bz2", cut.substr(0, cut.size() / 2));
    writeFile(logPath(2) + ".bz2.tmpAbC123", "left over");

    std::string printed = run(3);
    EXPECT_EQ(printed, "compression ok, removing file " + logPath(1) + "\n" + "Error: \"" + logPath(2) +
                           ".bz2\" holds only a part of the original; compressing again.\n" +
                           compressionLines(logPath(2)));
    expectEveryLogSurvives("after the run");
    EXPECT_EQ(namesIn(raw), (std::vector<std::string>{"Tester-1.ascension-log.sqlite3.bz2",
                                                      "Tester-2.ascension-log.sqlite3.bz2"}));
}

// An archive of an earlier log of the same name (the log was made again
// after its compression) is the only copy of that log.
TEST_F(LogCompression, AnArchiveIsReplacedOnlyWhenTheOriginalHoldsAllItHolds) {
    const std::string earlier = randomBytes(60000, 1), later = randomBytes(20000, 2);
    put(logPath(1), later);
    writeFile(logPath(1) + ".bz2", bzip2Of(earlier));
    // An archive of a beginning of the log: the log grew after it was made.
    put(logPath(2), randomBytes(50000, 3));
    writeFile(logPath(2) + ".bz2", bzip2Of(originals[logPath(2)].substr(0, 30000)));
    // No bzip2 stream at all.
    put(logPath(3), randomBytes(20000, 4));
    writeFile(logPath(3) + ".bz2", "not bzip2");

    EXPECT_EQ(run(4), "Error: \"" + logPath(1) + ".bz2\" already exists.\n" + "Error: \"" + logPath(2) +
                          ".bz2\" holds only a part of the original; compressing again.\n" +
                          compressionLines(logPath(2)) + "Error: \"" + logPath(3) + ".bz2\" already exists.\n");
    auto bothStay = [&] {
        EXPECT_TRUE(decompressed(logPath(1) + ".bz2") == earlier);
        EXPECT_TRUE(testsupport::readFile(logPath(1)) == later);
        EXPECT_EQ(testsupport::readFile(logPath(3) + ".bz2"), "not bzip2");
        EXPECT_TRUE(testsupport::readFile(logPath(3)) == originals[logPath(3)]);
    };
    bothStay();
    EXPECT_FALSE(fs::exists(logPath(2)));
    EXPECT_TRUE(decompressed(logPath(2) + ".bz2") == originals[logPath(2)]);
    // Every later login leaves both as they are.
    EXPECT_EQ(run(4), "Error: \"" + logPath(1) + ".bz2\" already exists.\n" + "Error: \"" + logPath(3) +
                          ".bz2\" already exists.\n");
    bothStay();
}

// A log that this process opens while it is compressed, or that is written
// after it was read, keeps its original; the compressed copy goes.
TEST_F(LogCompression, ALogOpenedOrWrittenWhileItIsCompressedKeepsItsOriginal) {
    put(logPath(1), randomBytes(30000, 1));
    put(logPath(2), randomBytes(30000, 2));
    std::map<std::string, int> steps;
    std::string printed = run(3, [&](const std::string& name, const std::function<void()>& step) {
        int n = steps[name]++;
        if (name == "Tester-1.ascension-log.sqlite3" && n > 0) return false;  // opened since the first look
        if (name == "Tester-2.ascension-log.sqlite3" && n > 0) {
            // A row written and the file closed again, just before the step.
            std::ofstream(logPath(2), std::ios::binary | std::ios::app) << "row";
            originals[logPath(2)] += "row";
        }
        step();
        return true;
    });
    EXPECT_EQ(printed, "compressing " + logPath(1) + "\ncompressed " + logPath(1) + "\nnot compressing " +
                           logPath(1) + ": it is open\ncompressing " + logPath(2) + "\ncompressed " + logPath(2) +
                           "\nnot compressing " + logPath(2) + ": it was written to while it was compressed\n");
    EXPECT_EQ(namesIn(raw), (std::vector<std::string>{"Tester-1.ascension-log.sqlite3",
                                                      "Tester-2.ascension-log.sqlite3"}));
    expectEveryLogSurvives("after the run");
}

TEST_F(LogCompression, ALogOpenInThisProcessOrWithAJournalIsLeftForLater) {
    for (int n = 1; n <= 3; ++n) put(logPath(n), randomBytes(20000, n));
    writeFile(logPath(1) + "-journal", "journal");
    std::vector<std::string> asked;
    std::string printed = run(4, [&](const std::string& name, const std::function<void()>& step) {
        asked.push_back(name);
        if (name == "Tester-2.ascension-log.sqlite3") return false;
        step();
        return true;
    });
    EXPECT_EQ(printed, "not compressing " + logPath(1) + ": a journal lies beside it\n" + "not compressing " +
                           logPath(2) + ": it is open\n" + compressionLines(logPath(3)));
    // The third is asked again as its original goes.
    EXPECT_EQ(asked, (std::vector<std::string>{"Tester-1.ascension-log.sqlite3", "Tester-2.ascension-log.sqlite3",
                                               "Tester-3.ascension-log.sqlite3", "Tester-3.ascension-log.sqlite3"}));
    EXPECT_EQ(testsupport::readFile(logPath(1)), originals[logPath(1)]);
    EXPECT_EQ(testsupport::readFile(logPath(2)), originals[logPath(2)]);
    EXPECT_FALSE(fs::exists(logPath(1) + ".bz2"));
    EXPECT_FALSE(fs::exists(logPath(2) + ".bz2"));
}

// A program that ended without closing a log left its write-ahead log
// beside it, holding rows the file lacks: they go into the file before it
// is compressed. While another connection still has the log, it waits.
TEST_F(LogCompression, ALogLeftWithItsWriteAheadLogIsCompressedWithAllItsRows) {
    // The files of a log in the middle of its writes: copied while its
    // connection is open, its rows only in the write-ahead log.
    const std::string writing = data.file("writing.sqlite3");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(writing.c_str(), &db), SQLITE_OK);
    for (const char* sql : {"PRAGMA journal_mode=WAL;", "PRAGMA wal_autocheckpoint=0;", "CREATE TABLE t(v TEXT);",
                            "INSERT INTO t VALUES ('row 1');", "INSERT INTO t VALUES ('row 2');"})
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    for (int n : {1, 2}) {
        fs::copy_file(writing, logPath(n));
        fs::copy_file(writing + "-wal", logPath(n) + "-wal");
    }
    sqlite3_close(db);
    auto rows = [](const std::string& path) {
        return testsupport::runProcess({"sqlite3", path, "SELECT group_concat(v) FROM t;"}).output;
    };
    // Another connection to the second log keeps its write-ahead log there.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(logPath(2).c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM t;", nullptr, nullptr, nullptr), SQLITE_OK);

    std::string printed = run(3);
    sqlite3_close(other);
    EXPECT_EQ(printed, compressionLines(logPath(1)) + "not compressing " + logPath(2) + ": a journal lies beside it\n");
    EXPECT_EQ(namesIn(raw), (std::vector<std::string>{"Tester-1.ascension-log.sqlite3.bz2",
                                                      "Tester-2.ascension-log.sqlite3"}));
    const std::string unpacked = data.file("unpacked.sqlite3");
    writeFile(unpacked, decompressed(logPath(1) + ".bz2").value_or(""));
    EXPECT_EQ(rows(unpacked), "row 1,row 2\n");
    EXPECT_EQ(rows(logPath(2)), "row 1,row 2\n");
}

TEST_F(LogCompression, TwoTasksAtOnceCompressEachLogOnce) {
    for (int n = 1; n <= 4; ++n) put(logPath(n), randomBytes(50000, n));
    countPauses = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    testsupport::StdoutCapture out;
    std::thread other([&] { compressOldLogs("Tester", 5, noneOpen, countPauses); });
    compressOldLogs("Tester", 5, noneOpen, countPauses);
    other.join();
    std::string printed = out.finish();
    for (int n = 1; n <= 4; ++n) {
        const std::string line = "compressing " + logPath(n) + "\n";
        auto first = printed.find(line);
        EXPECT_NE(first, std::string::npos) << printed;
        EXPECT_EQ(printed.find(line, first + 1), std::string::npos) << printed;
    }
    expectEveryLogSurvives("after both tasks");
    for (int n = 1; n <= 4; ++n) EXPECT_FALSE(fs::exists(logPath(n)));
}

// The test program run again as the child below, compressing the logs of
// the data directory the parent gives it.
testsupport::ChildProcess compressionChild(const std::string& dataDirectory,
                                           std::vector<testsupport::EnvSetting> settings) {
    settings.push_back({"WENDGATE_DIRECTORY", dataDirectory});
    return testsupport::ChildProcess({fs::read_symlink("/proc/self/exe").string(),
                                      "--gtest_filter=LogCompressionChild.DISABLED_CompressesTheParentsLogs",
                                      "--gtest_also_run_disabled_tests"},
                                     settings, dataDirectory);
}

// Run only as the child: "CHILD_KILL_AT" kills it at that pause,
// "CHILD_AS_NOBODY" drops root's rights first (root writes anywhere).
TEST(LogCompressionChild, DISABLED_CompressesTheParentsLogs) {
    if (!std::getenv("WENDGATE_DIRECTORY")) GTEST_SKIP();
    if (std::getenv("CHILD_AS_NOBODY") && geteuid() == 0) {
        ASSERT_EQ(setgid(65534), 0);
        ASSERT_EQ(setuid(65534), 0);
    }
    const char* killAt = std::getenv("CHILD_KILL_AT");
    int pauses = 0;
    compressOldLogs("Tester", 3, noneOpen, [&] {
        if (killAt && ++pauses == std::atoi(killAt)) raise(SIGKILL);
    });
}

TEST_F(LogCompression, AProcessKilledDuringCompressionLeavesTheOriginalOrASoundCompressedFile) {
    // Each log takes about 13 pieces written and 7 read back.
    for (int killAt : {1, 6, 12, 14, 18, 20, 22, 27, 33, 38}) {
        testsupport::TempDir run;
        const std::string runRaw = run.path() + "/logs/raw/";
        fs::create_directories(runRaw);
        originals.clear();
        for (int n = 1; n <= 2; ++n)
            put(runRaw + "Tester-" + std::to_string(n) + ".ascension-log.sqlite3", randomBytes(200000, n));
        auto child = compressionChild(run.path(), {{"CHILD_KILL_AT", std::to_string(killAt)}});
        EXPECT_EQ(child.waitForExit(std::chrono::seconds(120)), 128 + SIGKILL) << child.output() << child.errors();
        expectEveryLogSurvives("killed at pause " + std::to_string(killAt));

        // The next login finishes the job.
        testsupport::ScopedEnv there("WENDGATE_DIRECTORY", run.path().c_str());
        testsupport::StdoutCapture out;
        compressOldLogs("Tester", 3, noneOpen, [] {});
        out.finish();
        expectEveryLogSurvives("finished after the kill at " + std::to_string(killAt));
        EXPECT_EQ(namesIn(runRaw), (std::vector<std::string>{"Tester-1.ascension-log.sqlite3.bz2",
                                                             "Tester-2.ascension-log.sqlite3.bz2"}))
            << "killed at pause " << killAt;
    }
}

TEST_F(LogCompression, ADirectoryThatCannotBeWrittenKeepsTheOriginalAndEndsTheTask) {
    put(logPath(1), randomBytes(20000, 1));
    put(logPath(2), randomBytes(20000, 2));
    for (const auto& path : {data.path(), data.path() + "/logs", detailed})
        fs::permissions(path, fs::perms(0755));
    fs::permissions(raw, fs::perms(0555));
    auto child = compressionChild(data.path(), {{"CHILD_AS_NOBODY", "1"}});
    EXPECT_EQ(child.waitForExit(std::chrono::seconds(120)), 0) << child.output() << child.errors();
    fs::permissions(raw, fs::perms(0755));
    EXPECT_NE(child.output().find("compressing " + logPath(1) + "\n"), std::string::npos) << child.output();
    EXPECT_EQ(child.output().find("compressing " + logPath(2)), std::string::npos) << child.output();
    EXPECT_NE(child.errors().find("Log compression stopped: user error (" + logPath(1) + ".bz2.tmp"),
              std::string::npos)
        << child.errors();
    EXPECT_EQ(namesIn(raw), (std::vector<std::string>{"Tester-1.ascension-log.sqlite3",
                                                      "Tester-2.ascension-log.sqlite3"}));
    expectEveryLogSurvives("in a read-only directory");
}

}  // namespace
}  // namespace wendgate
