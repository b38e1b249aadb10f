#pragma once
// An SQLite database opened at a path, closed when the handle goes away.

#include <sqlite3.h>

#include <memory>
#include <string>

namespace wendgate {

using SqliteHandle = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

// sqlite3_open_v2 with the flags; fails with an SqliteError naming the path.
SqliteHandle openSqliteFile(const std::string& path, int flags);
SqliteStatement prepareStatement(sqlite3* db, const std::string& sql);

}  // namespace wendgate
