#pragma once
// The state database work a session has handed over, so that a page's
// answer can wait until all of it has run: the browser is told a page is
// done only once the state writes it made are committed, and a crash after
// the answer loses none of them.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/UtilTypes.h"
#include "proxy/DatabaseRunners.h"

namespace wendgate {

class StateWriteTracker : public std::enable_shared_from_this<StateWriteTracker> {
public:
    // The runner, noting for each file the completion of the last action
    // queued on it. An actor runs its actions in queue order, so that one
    // completing means every earlier one has run.
    FileDatabaseRunner tracking(FileDatabaseRunner runner);

    // Returns once every action handed over so far has run; the failures
    // were printed by the actors already and are not raised here.
    void awaitAll() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, KoL::DatabaseCompletion> lastQueued_;
};

}  // namespace wendgate
