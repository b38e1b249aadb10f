#pragma once
// Runs database actions on a private in-memory database and records every
// statement they execute, with its parameters filled in.

#include <string>
#include <vector>

#include "base/UtilTypes.h"

namespace testsupport {

// A database runner that only collects the actions handed to it.
class RecordingRunner {
public:
    KoL::DatabaseRunner runner();
    // The same by character name; the names are kept in `characters`.
    KoL::CharacterDatabaseRunner characterRunner();
    // The log hand-over; the log database names go to `logs`.
    KoL::LogDatabaseRunner logRunner();
    std::vector<std::string> logs;
    std::size_t count() const { return actions_.size(); }
    std::vector<std::string> characters;
    // Runs the collected actions in order on a fresh in-memory database and
    // returns the expanded text of each statement executed.
    std::vector<std::string> replay();

private:
    std::vector<KoL::DatabaseAction> actions_;
};

}  // namespace testsupport
