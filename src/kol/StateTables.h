#pragma once
// The tables of the per-character state database: one table per lasting
// state kind and period, each with the text columns name and value. Table
// names are made only here and checked against their four forms before they
// are put into SQL; values always travel as bound parameters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/UtilTypes.h"

namespace wendgate {

// The table of a kind for the given ascension, day of the run and session
// id: "character", "ascension_A", "day_A_D", "session_A_D_S". Fails with
// "Invalid state table type: <kind>" for any other kind ("request" included)
// and, for "session", when there is no session id or it is not 32 hex digits.
std::string stateTableNameFor(std::string_view kind, std::int64_t ascension, std::int64_t daysThisRun,
                              const std::optional<std::string>& sessionId);

// The table that holds the kind for the state the key belongs to.
std::string stateTableNameFor(std::string_view kind, const KoL::StateKey& key);

// Statements on one table; the name must come from stateTableNameFor.
std::string createStateTableSql(const std::string& table);
std::string selectStateTableSql(const std::string& table);
std::string insertStateRowSql(const std::string& table);
std::string deleteStateRowSql(const std::string& table);
std::string deleteAllStateRowsSql(const std::string& table);

}  // namespace wendgate
