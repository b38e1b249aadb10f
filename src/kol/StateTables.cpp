/*
 * Builds the names of the state tables and the SQL that works on them. A table name cannot be
 * bound as a parameter, so it is spliced into the statement, while row names and values are bound
 * through "?". The statement builders do not check their argument: pass them a name from
 * stateTableNameFor.
 */
#include "kol/StateTables.h"

#include "base/Exceptions.h"
#include "base/Regex.h"
#include "base/Util.h"

namespace wendgate {
namespace {

// Only the four forms may ever reach a statement.
std::string checkedTableName(std::string name) {
    // The anchors make the whole name match: "day_3_12" passes, while a session id that is not 32
    // lowercase hex digits throws.
    static constexpr std::string_view forms =
        "^(character|ascension_-?[0-9]+|day_-?[0-9]+_-?[0-9]+|session_-?[0-9]+_-?[0-9]+_[0-9a-f]{32})$";
    if (KoL::matchGroups(forms, name).size() != 1) throw KoL::InternalError("Invalid state table name: " + name);
    return name;
}

}  // namespace

std::string stateTableNameFor(std::string_view kind, std::int64_t ascension, std::int64_t daysThisRun,
                              const std::optional<std::string>& sessionId) {
    const std::string a = std::to_string(ascension);
    const std::string d = std::to_string(daysThisRun);
    // With ascension 5 and day 2 the names are "ascension_5" and "day_5_2", so a new day changes
    // the day table but keeps the ascension table.
    if (kind == "ascension") return checkedTableName("ascension_" + a);
    if (kind == "character") return checkedTableName("character");
    if (kind == "day") return checkedTableName("day_" + a + "_" + d);
    if (kind == "session") {
        if (!sessionId) throw KoL::InternalError("No session id for the session state table");
        return checkedTableName("session_" + a + "_" + d + "_" + *sessionId);
    }
    throw KoL::InternalError("Invalid state table type: " + std::string(kind));
}

std::string stateTableNameFor(std::string_view kind, const KoL::StateKey& key) {
    return stateTableNameFor(kind, key.ascension, key.daysThisRun, key.sessionId);
}

std::string createStateTableSql(const std::string& table) {
    return "CREATE TABLE IF NOT EXISTS " + table + "(name TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(name));";
}

std::string selectStateTableSql(const std::string& table) { return "SELECT name, value FROM " + table + ";"; }

std::string insertStateRowSql(const std::string& table) {
    // Bind the name first, then the value; the primary key on name makes a second insert replace
    // the row.
    return "INSERT OR REPLACE INTO " + table + "(name, value) VALUES(?, ?);";
}

std::string deleteStateRowSql(const std::string& table) { return "DELETE FROM " + table + " WHERE name = ?;"; }

std::string deleteAllStateRowsSql(const std::string& table) { return "DELETE FROM " + table + ";"; }

}  // namespace wendgate
