#pragma once
// A request context with a whole session behind it for the state and log
// code: a private data directory, an api.php status the test can change,
// a session cookie, a state cell, a Lua state cache and database runners
// backed by stand-in database actors.

#include <cstdint>
#include <memory>
#include <string>

#include "base/UtilTypes.h"
#include "support/SessionDatabases.h"
#include "support/TempDir.h"

namespace testsupport {

struct CharacterStatus {
    std::string name = "Tester";
    std::int64_t ascensions = 11;  // the ascension number is one more
    std::int64_t daysThisRun = 3;
    std::int64_t turnsPlayed = 100;
    std::string pwd = "0123abcd";
};

std::string statusText(const CharacterStatus& status);

class StateSession {
public:
    explicit StateSession(const std::string& cookie = "PHPSESSID=abc123");

    // The context as the page pipeline has it after its state was loaded.
    KoL::RefType ref;
    KoL::SessionDataType& session() { return *ref.otherStuff.sessionData; }

    void setStatus(const CharacterStatus& status);
    void setStatusText(std::string text);
    // Puts a key and maps into the state cell as the loader would.
    void holdState(const KoL::StateKey& key, const KoL::StateMaps& maps);
    KoL::StateKey currentKey() const;  // the key of the status now set
    std::string sessionId() const;     // md5 of the cookie's PHPSESSID

    std::string stateDbPath() const;
    std::string logDbPath() const;
    // Runs a query with the sqlite3 tool and returns its output.
    std::string sqlite(const std::string& path, const std::string& sql) const;
    void drainDatabases() { runners.drainAll(); }

    TempDir dir;
    ScopedEnv directory{"WENDGATE_DIRECTORY", dir.path().c_str()};
    SessionDatabases runners;

private:
    std::shared_ptr<KoL::Ref<std::string>> status_ = std::make_shared<KoL::Ref<std::string>>();
    CharacterStatus current_;
};

}  // namespace testsupport
