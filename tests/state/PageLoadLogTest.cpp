/*
 * Checks how one page load becomes a row of the SQLite log, and how times are shown in a local
 * zone. The fixture holds a set of state maps in a session, passes one fixed page load to
 * recordPageLoad through record(), and reads the resulting table back with rows(). Tests that care
 * about which log is chosen, rather than its content, put a recording runner in place of the
 * session's log database. Statuses and maps travel as arguments, so a test can change what is
 * recorded apart from what the session holds.
 */
#include "state/PageLoadLog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kol/Command.h"
#include "base/Exceptions.h"
#include "state/LocalTime.h"
#include "support/Process.h"
#include "support/SqlTrace.h"
#include "support/StateSession.h"

namespace wendgate {
namespace {

using namespace std::chrono;
using KoL::StateMaps;
using KoL::ZonedTime;
using testsupport::StateSession;

TEST(LocalTime, ShowsTheLocalTimeWithTheZoneInEffect) {
    // The summer instant lies late in the UTC day so that the date has to change with the zone:
    // 23:30 on 1 July plus two hours is 01:30 on 2 July.
    const KoL::UtcTime winter = sys_days(year(2012) / 1 / 15) + hours(12);
    const KoL::UtcTime summer = sys_days(year(2012) / 7 / 1) + hours(23) + minutes(30);
    struct Case {
        const char* tz;
        KoL::UtcTime at;
        std::string text;
    };
    // The zones are POSIX TZ rules, where the sign counts westward: CET-1 is one hour ahead of UTC
    // and PST8 eight hours behind. Fractions lose their trailing zeros, so 250000 microseconds
    // print as .25, one microsecond as .000001, and a whole second without a point.
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", winter + microseconds(250000), "2012-01-15 13:00:00.25 CET"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", summer, "2012-07-02 01:30:00 CEST"},
        {"PST8PDT,M3.2.0,M11.1.0", winter + seconds(7), "2012-01-15 04:00:07 PST"},
        {"PST8PDT,M3.2.0,M11.1.0", summer + microseconds(1), "2012-07-01 16:30:00.000001 PDT"},
    };
    for (const auto& c : cases) {
        // The zone changes on each pass, so a conversion that kept the zone of an earlier pass
        // would fail the next case.
        testsupport::ScopedEnv tz("TZ", c.tz);
        EXPECT_EQ(showZonedTime(zonedTimeAt(c.at)), c.text) << c.tz;
    }
    // A zone without an abbreviation shows its offset.
    EXPECT_EQ(showZonedTime(ZonedTime{winter, "", 5 * 3600 + 30 * 60}), "2012-01-15 17:30:00 +0530");
    // The sign belongs to the whole offset: -12600 seconds is -0330. Rounding the hours down
    // instead of toward zero would give -0430.
    EXPECT_EQ(showZonedTime(ZonedTime{winter, "", -(3 * 3600 + 30 * 60)}), "2012-01-15 08:30:00 -0330");
    {
        testsupport::ScopedEnv tz("TZ", "PST8PDT,M3.2.0,M11.1.0");
        ZonedTime now = localZonedNow();
        // The date of the test run decides which of the two applies, so both are accepted.
        EXPECT_TRUE(now.zoneAbbreviation == "PST" || now.zoneAbbreviation == "PDT") << now.zoneAbbreviation;
    }
}

class PageLoadLog : public ::testing::Test {
protected:
    StateSession s;
    // The maps stand in the order request, session, character, ascension, day. The quotes inside
    // the fight.x value make the escaping of the stored notation visible.
    StateMaps before{{{"r", "1"}}, {{"character", "Tester"}, {"ascension number", "12"}}, {{"c", "1"}},
                     {}, {{"fight.x", "\"y\""}}};
    StateMaps after = before;
    // The instant is kept in UTC beside its offset: 12:00:05 plus 7200 seconds is shown as
    // 14:00:05.
    ZonedTime time{sys_days(year(2012) / 5 / 1) + hours(12) + seconds(5), "CEST", 7200};
    testsupport::CharacterStatus turnOne{.turnsPlayed = 1}, turnTwo{.turnsPlayed = 2};
    // These initialisers read turnOne and turnTwo, so they must stay declared after them. Tests
    // may assign a new statusAfter before they call record().
    std::string statusBefore = testsupport::statusText(turnOne), statusAfter = testsupport::statusText(turnTwo);
    void SetUp() override {
        s.holdState(s.currentKey(), before);
        // Only the day map differs between the two snapshots, so exchanged before and after
        // columns would show.
        after.day.clear();
    }
    void record(const KoL::RefType& ref, const KoL::OptFormParameters& parameters, const std::string& page) {
        // The requested and the retrieved URL differ in host and fragment, which tells their two
        // columns apart.
        recordPageLoad(ref, KoL::ApiStatus(statusBefore), time, before, KoL::mkUri("/fight.php?action=attack"),
                       parameters, KoL::mkUri("http://www.example.com/fight.php?action=attack#end"), page,
                       KoL::ApiStatus(statusAfter), after);
    }
    std::string rows() {
        // Database work may still be pending when record() returns, and the separate sqlite read
        // would miss it.
        s.drainDatabases();
        if (!std::filesystem::exists(s.logDbPath())) return "no log database";
        // quote() tells NULL from text and doubles apostrophes. hex() shows page bytes behind a
        // NUL, which plain text output could cut off.
        return s.sqlite(s.logDbPath(), "SELECT idx, quote(time), quote(statusbefore), quote(statusafter), "
                                       "quote(statebefore), quote(stateafter), quote(sessionid), "
                                       "quote(requestedurl), quote(parameters), quote(retrievedurl), "
                                       "hex(pagetext) FROM pageloads ORDER BY idx;");
    }
};

TEST_F(PageLoadLog, WritesTheRowOfAGetAndOfAPost) {
    record(s.ref, std::nullopt, "<html>");
    // Two of the four names contain "password" and have their values masked; the others keep
    // theirs. The explicit length 4 below keeps the NUL byte and the B after it.
    record(s.ref, KoL::FormParameters{{"a", "1"}, {"password", "secret"}, {"b", "it's"}, {"oldpassword2", "x"}},
           std::string("A\xe9\0B", 4));
    // The statuses are stored with their pwd token masked.
    auto masked = [](std::string status) {
        // Replaces each occurrence of the eight-character token. The loop ends because the
        // replacement does not contain the token.
        for (auto at = status.find("0123abcd"); at != std::string::npos; at = status.find("0123abcd"))
            status.replace(at, 8, "***");
        return status;
    };
    // Holds the columns from time to requestedurl, which both rows share. A snapshot column lists
    // the character, ascension and day maps only; the request and session variables of the fixture
    // do not appear in it.
    const std::string common =
        "|'2012-05-01 14:00:05 CEST'|'" + masked(statusBefore) + "'|'" + masked(statusAfter) + "'"
        "|'[(\"character\",fromList [(\"c\",\"1\")]),(\"ascension\",fromList []),"
        "(\"day\",fromList [(\"fight.x\",\"\\\"y\\\"\")])]'"
        "|'[(\"character\",fromList [(\"c\",\"1\")]),(\"ascension\",fromList []),(\"day\",fromList [])]'"
        "|'" + s.sessionId() + "'|'/fight.php?action=attack'|";
    const std::string retrieved = "|'http://www.example.com/fight.php?action=attack#end'|";
    // A load without form parameters stores NULL, not an empty list. The page is stored byte for
    // byte: E9 stays one byte and 00 does not end the text.
    EXPECT_EQ(rows(), "1" + common + "NULL" + retrieved + "3C68746D6C3E\n" +
                          "2" + common + "'[(\"a\",\"1\"),(\"password\",\"***\"),(\"b\",\"it''s\"),(\"oldpassword2\",\"***\")]'" +
                          retrieved + "41E90042\n");
    EXPECT_EQ(s.sqlite(s.logDbPath(), "SELECT sql FROM sqlite_master WHERE name = 'pageloads';"),
              "CREATE TABLE pageloads(idx INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, time TEXT NOT NULL, "
              "statusbefore TEXT NOT NULL, statusafter TEXT, statebefore TEXT, stateafter TEXT, sessionid TEXT NOT "
              "NULL, requestedurl TEXT NOT NULL, parameters TEXT, retrievedurl TEXT, pagetext TEXT)\n");
}

TEST_F(PageLoadLog, RecordsNothingWithoutStateOrSessionId) {
    KoL::RefType notLoaded = s.ref;
    // The session's cell still holds its maps here, so the flag on its own must be enough to
    // refuse.
    notLoaded.stateLoaded = false;
    testsupport::StdoutCapture out;
    try {
        record(notLoaded, std::nullopt, "x");
        FAIL();
    } catch (const KoL::InternalError& e) {
        EXPECT_EQ(e.message(), "Invalid state while trying to read");
    }
    EXPECT_EQ(out.finish(), "State invalid while logging and trying to get session state\n");

    KoL::RefType noCookie = s.ref;
    noCookie.otherStuff.connectionData->requestCookie = "other=1";
    EXPECT_THROW(record(noCookie, std::nullopt, "x"), KoL::InternalError);

    StateMaps withoutAscension = before;
    withoutAscension.session.erase("ascension number");
    s.holdState(s.currentKey(), withoutAscension);
    EXPECT_THROW(record(s.ref, std::nullopt, "x"), KoL::InternalError);
    s.session().stateCell->write(std::nullopt);
    EXPECT_THROW(record(s.ref, std::nullopt, "x"), KoL::InternalError);
    // None of the refused calls may even create the log file.
    EXPECT_EQ(rows(), "no log database");
}

// The session's status of the moment may be a later page's, or none after a
// logout; the row still goes to the log of the status it was recorded with.
TEST_F(PageLoadLog, ARowGoesToTheLogOfItsOwnStatusAfterWhateverTheSessionsStatusIsNow) {
    testsupport::RecordingRunner recorder;
    s.session().withLogDb = recorder.logRunner();
    auto heldStatus = s.ref.processingStuff->apiStatusFetcher;
    // Fetching succeeds but waiting on the result throws, as after a logout. Recording must
    // therefore not wait for the session's status.
    s.ref.processingStuff->apiStatusFetcher = [](const KoL::RefType&) -> KoL::Waiter<KoL::ApiStatus> {
        return []() -> KoL::ApiStatus { throw KoL::NotLoggedInException(); };
    };
    record(s.ref, std::nullopt, "before the logout");
    s.ref.processingStuff->apiStatusFetcher = heldStatus;
    // The log number is the status's ascensions plus one, so this status alone would lead to
    // Tester-13; the row still belongs to Tester-12.
    s.setStatus(testsupport::CharacterStatus{.ascensions = 12});
    record(s.ref, std::nullopt, "a page before the ascension");
    // Only the status after the page changes, while the held state and statusBefore stay with
    // Tester. With 4 ascensions the row goes to Other-5.
    statusAfter = testsupport::statusText(testsupport::CharacterStatus{.name = "Other", .ascensions = 4});
    record(s.ref, std::nullopt, "another character's page");
    EXPECT_EQ(recorder.logs, (std::vector<std::string>{"Tester-12", "Tester-12", "Other-5"}));
}

TEST_F(PageLoadLog, AnAbsentSnapshotWritesNoRow) {
    testsupport::RecordingRunner recorder;
    s.session().withLogDb = recorder.logRunner();
    // The item is built by hand because record() passes a StateMaps for the state after, and here
    // that member has to be absent.
    KoL::LogItem item{time,          statusBefore,     statusAfter,  before, std::nullopt,
                      s.sessionId(), KoL::mkUri("/a"), std::nullopt, KoL::mkUri("/a"), ""};
    try {
        writePageloadRow(s.ref, item);
        FAIL();
    } catch (const KoL::InternalError& e) {
        EXPECT_EQ(e.message(), "Invalid state while logging");
    }
    // The check comes before the hand-over, so the runner receives no work at all.
    EXPECT_EQ(recorder.count(), 0u);
    // Empty maps are a valid snapshot and are written; only a missing one is refused.
    item.stateafter = StateMaps{};
    writePageloadRow(s.ref, item);
    EXPECT_EQ(recorder.count(), 1u);
}

}  // namespace
}  // namespace wendgate
