/*
 * Covers the general helpers: digests, session ids, reading values back, directories, query
 * parameters, database queries and the texts of exceptions. Many checks compare exact strings,
 * because messages and printed lines are part of what the helpers promise. Directories and
 * databases are found through environment variables, so those tests set the variables for a scope
 * and point them at a temporary directory. Database failures are checked twice, once as the
 * exception raised and once as the lines printed before it.
 */
#include "base/Util.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "kol/Command.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace KoL {
namespace {

using testsupport::ScopedEnv;
using testsupport::StdoutCapture;
using testsupport::TempDir;

TEST(Util, Md5MatchesTheReferenceVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : vectors) EXPECT_EQ(md5hex(text), digest) << text;
    // The explicit length carries the zero byte into the string; the digest must still come out at
    // its full 32 characters.
    EXPECT_EQ(md5hex(std::string("\0\xff", 2)).size(), 32u);
}

TEST(Util, SessionIdNeedsExactlyOneLowerCaseSessionCookie) {
    EXPECT_EQ(getSessid(std::string("PHPSESSID=abc123; other=1")), md5hex("abc123"));
    // The cookie name is searched for as plain text, so it also matches at the end of a longer
    // name.
    EXPECT_EQ(getSessid(std::string("appserver=x; XPHPSESSID=q9")), md5hex("q9"));
    // The value stops at the first character that is not accepted, here the hyphen, and only "ab"
    // is hashed.
    EXPECT_EQ(getSessid(std::string("PHPSESSID=ab-cd")), md5hex("ab"));
    // A capital at the start leaves no value to match, so there is no id.
    EXPECT_EQ(getSessid(std::string("PHPSESSID=Abc")), std::nullopt);
    // Two matches are ambiguous and give nothing, not the first one.
    EXPECT_EQ(getSessid(std::string("PHPSESSID=a; PHPSESSID=b")), std::nullopt);
    EXPECT_EQ(getSessid(std::string("other=1")), std::nullopt);
    EXPECT_EQ(getSessid(std::nullopt), std::nullopt);
}

TEST(Util, ReadingBackReportsTheTypeAndTheInput) {
    // A leading blank is accepted, but text left over after the number, as below, makes the whole
    // read fail.
    EXPECT_EQ(read_e<std::int64_t>(" 42"), 42);
    try {
        read_e<std::int64_t>("42 \"x");
        FAIL();
    } catch (const UserError& e) {
        // The input is shown quoted and escaped, so the quote in it appears as \".
        EXPECT_EQ(e.message(), R"(read_e error: for type Integer: "42 \"x" (no value read))");
        EXPECT_EQ(std::string(e.what()), "user error (" + e.message() + ")");
    }
}

TEST(Util, DirectoriesComeFromTheEnvironmentAndAreCreated) {
    TempDir dir;
    {
        ScopedEnv base("WENDGATE_DIRECTORY", dir.path().c_str());
        // Asking for a directory also creates it, as the next line confirms.
        EXPECT_EQ(getDirectory("state"), dir.path() + "/state/");
        EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/state"));
        // The kind is a key, not a path: "sqlite3 log" maps to logs/raw, and "logs", tried below,
        // is no key at all.
        EXPECT_EQ(getDirectory("sqlite3 log"), dir.path() + "/logs/raw/");
        EXPECT_EQ(getDirectory("detailed log"), dir.path() + "/logs/detailed/");
        EXPECT_EQ(getDirectoryFile("log", "x.txt"), dir.path() + "/logs/x.txt");
        try {
            getDirectory("logs");
            FAIL();
        } catch (const InternalError& e) {
            EXPECT_EQ(e.message(), "Invalid directory path type: logs");
        }
    }
    {
        // A base that already ends in a slash must not get a second one.
        ScopedEnv base("WENDGATE_DIRECTORY", (dir.path() + "/with-slash/").c_str());
        EXPECT_EQ(getDirectory("log"), dir.path() + "/with-slash/logs/");
    }
    {
        ScopedEnv unset("WENDGATE_DIRECTORY", nullptr);
        // With the first variable unset, the base becomes .wendgate under HOME; once HOME is gone
        // too, there is nothing to fall back on and a UserError is raised.
        ScopedEnv home("HOME", dir.path().c_str());
        EXPECT_EQ(getDirectory("state"), dir.path() + "/.wendgate/state/");
        ScopedEnv noHome("HOME", nullptr);
        EXPECT_THROW(getDirectory("state"), UserError);
    }
    {
        // An empty setting counts as set: the base is the root directory.
        ScopedEnv empty("WENDGATE_DIRECTORY", "");
        EXPECT_EQ(getDirectory("state").substr(0, 7), "/state/");
    }
}

TEST(Util, QueryParametersDecodeAsFormFields) {
    // A missing query and an empty one differ: no value here, an empty list for the bare "?"
    // below.
    EXPECT_EQ(uriQueryParams(mkUri("/fight.php")), std::nullopt);
    EXPECT_EQ(uriQueryParams(mkUri("/fight.php?")), FormParameters{});
    // Covers a plus read as a blank, lower-case hex digits, a name without "=", and a value
    // holding "=", where only the first one splits.
    EXPECT_EQ(uriQueryParams(mkUri("/x.php?a=1+2&b=%26%3d&flag&c=x=y")),
              (FormParameters{{"a", "1 2"}, {"b", "&="}, {"flag", ""}, {"c", "x=y"}}));
}

// The member order matters: base must set the variable before openDatabaseIn looks up the
// directory, and dir must exist before both. TearDown closes the database before the members are
// destroyed.
class DbQuery : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv base{"WENDGATE_DIRECTORY", dir.path().c_str()};
    sqlite3* db = openDatabaseIn("state", "test.sqlite3");
    void TearDown() override { sqlite3_close(db); }
};

TEST_F(DbQuery, ConvertsColumnsAndBindsTextAndNull) {
    doDbQuery_(db, "CREATE TABLE t(a, b);", {});
    // The columns have no declared type, so SQLite stores each value as it was bound. The zero
    // byte checks that text is bound and read by length.
    doDbQuery_(db, "INSERT INTO t VALUES(?, ?);", {std::string("x\0y", 3), std::nullopt});
    doDbQuery_(db, "INSERT INTO t VALUES(7, -12);", {});
    auto rows = doDbQuery(db, "SELECT a, b FROM t ORDER BY rowid;", {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (DbRow{std::string("x\0y", 3), std::nullopt}));
    // Integers come back as their decimal text, so rows alone cannot tell 7 from "7".
    EXPECT_EQ(rows[1], (DbRow{"7", "-12"}));
    // A separate program reads the stored types, showing that the string was bound as text and the
    // empty optional as NULL.
    auto typed = testsupport::runProcess({"sqlite3", dir.path() + "/state/test.sqlite3", "SELECT typeof(a), typeof(b) FROM t;"});
    EXPECT_EQ(typed.output, "text|null\ninteger|integer\n");
}

TEST_F(DbQuery, RealAndBlobColumnsAreUnexpected) {
    // Only text, integers and NULL are converted; a real number or a blob raises an error instead
    // of being turned into text.
    for (std::string value : {"1.5", "x'00ff'"}) {
        StdoutCapture out;
        try {
            doDbQuery(db, "SELECT " + value + ";", {});
            FAIL() << value;
        } catch (const InternalError& e) {
            EXPECT_EQ(e.message(), "Unexpected database contents");
        }
        EXPECT_EQ(out.finish(), "db exception: InternalError \"Unexpected database contents\"\n  for query: SELECT " +
                                    value + ";\n");
    }
}

TEST_F(DbQuery, FailuresPrintTwoLinesAndAreRaisedAgain) {
    StdoutCapture out;
    EXPECT_THROW(doDbQuery_(db, "SELEC nonsense;", {}), SqliteError);
    std::string printed = out.finish();
    // Only the frame around SQLite's own message is compared, as its wording belongs to the
    // library.
    EXPECT_EQ(printed.rfind("db exception: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("\n  for query: SELEC nonsense;\n"), std::string::npos) << printed;
}

TEST(Exceptions, ShowTheirTexts) {
    // Control characters are written by name, so byte 1 becomes \SOH, while quotes, backslashes
    // and line feeds get short escapes.
    EXPECT_STREQ(InternalError("say \"hi\"\\\n\x01").what(), R"(InternalError "say \"hi\"\\\n\SOH")");
    EXPECT_STREQ(NotLoggedInException().what(), "Not logged in");
    EXPECT_STREQ(ApiPageException("<html>").what(), "Error loading API, page returned: <html>");
    EXPECT_STREQ(UrlMismatchException("/a.php", mkUri("http://h/b.php?x")).what(),
                 "Error loading URL: /a.php, received: http://h/b.php?x");
    auto cause = std::make_exception_ptr(UserError("boom"));
    // Only the path of the address is shown, without host, port or query, followed by the text of
    // the cause.
    EXPECT_STREQ(HttpRequestException(mkUri("http://www.example.com:8080/fight.php?action=attack"), cause).what(),
                 "Network connection error while loading /fight.php (exception: user error (boom))");
}

TEST(Records, ServerContextServesLoggingButNotState) {
    // Only the log channel and the timing depth are filled in. Logging needs no more, while the
    // accessors for state, pages and the connection must throw when their part is absent.
    RefType server;
    server.logStuff.textLogChannel = std::make_shared<Channel<LogAction>>();
    server.otherStuff.timingDepth = std::make_shared<Ref<std::int64_t>>(0);
    try {
        stateCellOf(server);
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_EQ(e.message(), "Invalid state while trying to read");
    }
    EXPECT_THROW(pageFetcherOf(server), InternalError);
    EXPECT_THROW(connectionOf(server), InternalError);
    EXPECT_EQ(textLogChannelOf(server), server.logStuff.textLogChannel);
}

}  // namespace
}  // namespace KoL
