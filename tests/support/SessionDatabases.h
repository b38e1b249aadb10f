#pragma once
// The server's own database runners over a private pair of tables, bound the
// way a session binds them, plus a way to wait until everything queued has
// run.

#include "base/UtilTypes.h"
#include "proxy/DatabaseRunners.h"

namespace testsupport {

class SessionDatabases {
public:
    KoL::DatabaseRunner stateRunner() const;
    KoL::CharacterDatabaseRunner characterStateRunner() const;
    KoL::LogDatabaseRunner logRunner() const;
    // Waits until every actor has run what was queued on it so far.
    void drainAll() const;

private:
    wendgate::DatabaseTable stateTable_ = wendgate::newDatabaseTable();
    wendgate::DatabaseTable logTable_ = wendgate::newDatabaseTable();
};

}  // namespace testsupport
