#include "proxy/StateWriteTracker.h"

#include <utility>
#include <vector>

namespace wendgate {

FileDatabaseRunner StateWriteTracker::tracking(FileDatabaseRunner runner) {
    return [tracker = shared_from_this(), runner = std::move(runner)](const std::string& fileName,
                                                                       KoL::DatabaseAction action) {
        // Queued and noted under one lock, so that the one noted last for a
        // file is the one queued last.
        std::lock_guard lock(tracker->mutex_);
        KoL::DatabaseCompletion done = runner(fileName, std::move(action));
        tracker->lastQueued_.insert_or_assign(fileName, done);
        return done;
    };
}

void StateWriteTracker::awaitAll() const {
    std::vector<KoL::DatabaseCompletion> pending;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [fileName, done] : lastQueued_) pending.push_back(done);
    }
    for (const auto& done : pending) {
        try {
            done();
        } catch (...) {
        }
    }
}

}  // namespace wendgate
