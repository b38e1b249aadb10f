/*
 * Opens databases and prepares statements as owning handles, throwing an SqliteError for any
 * result but SQLITE_OK. A statement must go away before its database, as sqlite3_close refuses
 * while one is unfinalized.
 */
#include "state/SqliteFile.h"

#include "base/Exceptions.h"

namespace wendgate {

SqliteHandle openSqliteFile(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // SQLite usually hands out a handle even when opening fails, so it is owned before the check
    // and the throw closes it.
    SqliteHandle db(raw, sqlite3_close);
    if (rc != SQLITE_OK)
        throw KoL::SqliteError(rc, std::string(raw ? sqlite3_errmsg(raw) : "cannot open") + " (" + path + ")");
    return db;
}

SqliteStatement prepareStatement(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    SqliteStatement statement(raw, sqlite3_finalize);
    if (rc != SQLITE_OK) throw KoL::SqliteError(rc, sqlite3_errmsg(db));
    return statement;
}

}  // namespace wendgate
