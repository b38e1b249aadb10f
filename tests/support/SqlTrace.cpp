/*
 * Splits running database code into two phases. The runners store each action in one shared list
 * and report completion at once, without running anything; replay later runs the list against a
 * real SQLite connection and collects the statements through a trace callback.
 */
#include "support/SqlTrace.h"

#include <sqlite3.h>

#include <stdexcept>

namespace testsupport {

KoL::DatabaseRunner RecordingRunner::runner() {
    // The runner captures this, so the recorder must outlive every copy of it.
    return [this](const KoL::RefType&, KoL::DatabaseAction action) {
        actions_.push_back(std::move(action));
        return KoL::readyWaiter(KoL::Unit{});
    };
}

KoL::CharacterDatabaseRunner RecordingRunner::characterRunner() {
    return [this](const std::string& characterName, KoL::DatabaseAction action) {
        characters.push_back(characterName);
        actions_.push_back(std::move(action));
        return KoL::readyWaiter(KoL::Unit{});
    };
}

KoL::LogDatabaseRunner RecordingRunner::logRunner() {
    return [this](const std::string& characterName, std::int64_t ascension, KoL::DatabaseAction action) {
        logs.push_back(characterName + "-" + std::to_string(ascension));
        actions_.push_back(std::move(action));
        return KoL::readyWaiter(KoL::Unit{});
    };
}

std::vector<std::string> RecordingRunner::replay() {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("cannot open an in-memory database");
    std::vector<std::string> statements;
    // The callback gets the statements vector as its context and fires as each statement starts to
    // run.
    sqlite3_trace_v2(
        db, SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* statement, void*) {
            char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
            // The expansion can be null, which is recorded as an empty string. SQLite allocated
            // the text, so sqlite3_free releases it.
            static_cast<std::vector<std::string>*>(context)->push_back(expanded ? expanded : "");
            sqlite3_free(expanded);
            return 0;
        },
        &statements);
    try {
        // The actions share one connection, so later ones see the tables and rows of earlier ones.
        for (auto& action : actions_) action(db);
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    // Reached only when every action succeeded; after an exception the list is kept.
    actions_.clear();
    sqlite3_close(db);
    return statements;
}

}  // namespace testsupport
