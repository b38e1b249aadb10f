/*
 * Checks that a character name becomes part of a database or chat file name only when it is fit
 * for one. The naming functions are tried alone first, then through a session in a temporary
 * folder, where a refused name must leave nothing on disk and a fit one must open its log
 * database.
 */
#include "proxy/SessionDatabases.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/Exceptions.h"
#include "state/CharacterFiles.h"
#include "support/Process.h"
#include "support/StateSession.h"

namespace wendgate {
namespace {

TEST(CharacterFiles, NamesFitForFileNamesPassUnchanged) {
    EXPECT_EQ(stateDatabaseFileName("Brannock"), "character-Brannock.state.sqlite3");
    EXPECT_EQ(logDatabaseFileName("Two Words", 12), "Two Words-12.ascension-log.sqlite3");
    EXPECT_EQ(chatStateFileName("a.b"), "chat-a.b.state");
    // The length 3 keeps the NUL inside the last name; without it the string would end at "a" and
    // that case would be lost.
    for (std::string bad : {std::string(), std::string(".hidden"), std::string("../up"), std::string("a/b"),
                            std::string("a\\b"), std::string("a\0b", 3)})
        EXPECT_THROW(checkedCharacterName(bad), KoL::InternalError) << bad;
}

TEST(SessionDatabases, AnUnfitNameFailsTheActionAndTouchesNoFile) {
    testsupport::StateSession s;
    testsupport::CharacterStatus status;
    status.name = "../../escape";
    s.setStatus(status);
    {
        testsupport::StdoutCapture quiet;
        // Nothing calls the result here, so the exception has to come from withStateDb itself,
        // before any action is queued.
        EXPECT_THROW(s.session().withStateDb(s.ref, [](sqlite3*) {}), KoL::InternalError);
        EXPECT_THROW(s.session().withLogDb(status.name, 12, [](sqlite3*) {}), KoL::InternalError);
    }
    EXPECT_FALSE(std::filesystem::exists(s.dir.path() + "/escape.state.sqlite3"));
    EXPECT_FALSE(std::filesystem::exists(s.dir.path() + "/state"));

    status.name = "Tester";
    s.setStatus(status);
    testsupport::StdoutCapture out;
    // The trailing () calls what withLogDb returns, so the output and the file are checked only
    // after that.
    s.session().withLogDb("Tester", 12, [](sqlite3*) {})();
    EXPECT_EQ(out.finish(), "opening log db: Tester-12.ascension-log.sqlite3\n");
    EXPECT_TRUE(std::filesystem::exists(s.logDbPath()));
}

}  // namespace
}  // namespace wendgate
