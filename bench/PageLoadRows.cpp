/*
 * Counts the rows over a read-only SQLite connection opened and closed within each call, so
 * repeated polling keeps no lock between calls.
 */
#include "PageLoadRows.h"

#include <sqlite3.h>

namespace wendgate::bench {

std::size_t pageLoadRowsOf(const std::string& logFile) {
    sqlite3* db = nullptr;
    std::size_t rows = 0;
    if (sqlite3_open_v2(logFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM pageloads;", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            rows = static_cast<std::size_t>(sqlite3_column_int64(statement, 0));
        sqlite3_finalize(statement);
    }
    // Needed after a failed open too, as SQLite usually hands back a handle then.
    sqlite3_close(db);
    return rows;
}

}  // namespace wendgate::bench
