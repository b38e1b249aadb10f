/*
 * Three chains of helpers make up most of this code. Directory lookups build on each other, from
 * the environment through dataDirectory and getDirectory to openDatabaseIn, which hands out an
 * SQLite connection. Form decoding goes from uriQueryParams through decodeFormFields down to
 * single percent escapes. doDbQuery runs a statement on a connection its caller supplies and turns
 * the rows into optional strings. Failures are raised as exceptions, while an absent value, such
 * as an unset variable or a missing query, is an empty optional.
 */
#include "base/Util.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/Console.h"

namespace KoL {

std::string asciiLower(std::string text) {
    // Comparing byte ranges, unlike std::tolower, does not depend on the locale.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string md5hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw InternalError("MD5 digest failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    // The high half of each byte comes first: 0x3f gives "3" and then "f". The 16 bytes of an MD5
    // digest thus become 32 characters.
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

std::optional<std::string> getSessid(const std::optional<std::string>& cookie) {
    if (!cookie) return std::nullopt;
    auto matches = matchGroups("PHPSESSID=([0-9a-z]+)", *cookie);
    // A cookie with several PHPSESSID values is treated like one with none, as nothing tells which
    // of them counts.
    if (matches.size() != 1) return std::nullopt;
    return md5hex(matches.front().front());
}

// The value is copied because a later change of the environment may invalidate the pointer from
// getenv. A variable set to nothing still counts as set.
std::optional<std::string> getEnvVar(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string dataDirectory() {
    std::string base;
    if (auto configured = getEnvVar("WENDGATE_DIRECTORY")) {
        base = *configured;
    } else if (auto home = getEnvVar("HOME")) {
        base = *home + "/.wendgate";
    } else {
        throw UserError("neither WENDGATE_DIRECTORY nor HOME is set");
    }
    // Callers append names directly, so the slash must be there: "/srv/w" becomes "/srv/w/", and
    // the "state" directory "/srv/w/state/".
    if (base.empty() || base.back() != '/') base += '/';
    return base;
}

std::string getDirectory(std::string_view kind) {
    std::string base = dataDirectory();
    std::string sub;
    if (kind == "state") sub = "state/";
    else if (kind == "log") sub = "logs/";
    else if (kind == "sqlite3 log") sub = "logs/raw/";
    else if (kind == "detailed log") sub = "logs/detailed/";
    else throw InternalError("Invalid directory path type: " + std::string(kind));
    std::string path = base + sub;
    // Creates missing parents too, so "logs/raw/" also makes "logs/". A directory that already
    // exists is no error; one that cannot be made raises a filesystem error.
    std::filesystem::create_directories(path);
    return path;
}

std::string getDirectoryFile(std::string_view kind, std::string_view fileName) {
    return getDirectory(kind) + std::string(fileName);
}

// The caller owns the returned connection and has to close it. SQLite creates a missing file but
// no missing directory, which getDirectoryFile has already taken care of.
sqlite3* openDatabaseIn(std::string_view kind, std::string_view fileName) {
    std::string path = getDirectoryFile(kind, fileName);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually provides a handle even when opening fails, and it must still be closed.
        // The message and the system error belong to that handle, so both are read before
        // sqlite3_close; db is null only when no handle could be allocated.
        std::string message = db ? sqlite3_errmsg(db) : "cannot open database";
        // The system's reason (a folder that cannot be written, say) tells
        // the player what to mend.
        int systemError = db ? sqlite3_system_errno(db) : 0;
        sqlite3_close(db);
        std::string reason = systemError ? ": " + std::string(std::strerror(systemError)) : "";
        throw SqliteError(rc, message + " (" + path + reason + ")");
    }
    return db;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isPercentEscapeAt(std::string_view text, std::size_t at) {
    // The length test comes first so that no byte past the end is read: "%4" at position 0 fails
    // it, as 2 is not below 2.
    return at + 2 < text.size() && text[at] == '%' && hexDigitValue(text[at + 1]) >= 0 &&
           hexDigitValue(text[at + 2]) >= 0;
}

std::string decodeFormComponent(std::string_view part) {
    std::string out;
    out.reserve(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        char c = part[i];
        if (c == '+') {
            out += ' ';
        } else if (isPercentEscapeAt(part, i)) {
            // The two digits form one byte: "%41" gives 4 * 16 + 1 = 65, an "A". Decoded bytes are
            // not looked at again, so "%2B" yields a plus sign and not a blank.
            out += static_cast<char>(hexDigitValue(part[i + 1]) * 16 + hexDigitValue(part[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Fields are cut at "&" and at their first "=" before anything is decoded, so an escaped "%26" or
// "%3D" stays part of its value. "a=b=c&d" gives ("a", "b=c") and ("d", ""). An empty text gives
// one pair of empty strings, not an empty list.
FormParameters decodeFormFields(std::string_view text) {
    FormParameters fields;
    std::size_t pos = 0;
    while (true) {
        std::size_t amp = text.find('&', pos);
        std::string_view field = text.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        std::size_t eq = field.find('=');
        if (eq == std::string_view::npos) fields.emplace_back(decodeFormComponent(field), "");
        else fields.emplace_back(decodeFormComponent(field.substr(0, eq)), decodeFormComponent(field.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        pos = amp + 1;
    }
    return fields;
}

std::optional<FormParameters> uriQueryParams(const Uri& uri) {
    if (uri.query.empty()) return std::nullopt;
    // Handled apart because decodeFormFields would make one empty pair of the empty text after the
    // "?".
    if (uri.query == "?") return FormParameters{};
    return decodeFormFields(std::string_view(uri.query).substr(1));
}

bool getRefStateLoaded(const RefType& ref) { return ref.stateLoaded; }

std::vector<DbRow> doDbQuery(sqlite3* db, const std::string& sql, const DbParameters& parameters) {
    try {
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
        // The statement is owned before rc is examined, so each way out of the block finalizes it,
        // a failed bind or step included.
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
        if (rc != SQLITE_OK) throw SqliteError(rc, sqlite3_errmsg(db));
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            // SQLite counts parameters from 1.
            int index = static_cast<int>(i + 1);
            // The parameters outlive the statement: SQLite need not copy them.
            rc = parameters[i] ? sqlite3_bind_text(raw, index, parameters[i]->data(),
                                                   static_cast<int>(parameters[i]->size()), SQLITE_STATIC)
                               : sqlite3_bind_null(raw, index);
            if (rc != SQLITE_OK) throw SqliteError(rc, sqlite3_errmsg(db));
        }
        std::vector<DbRow> rows;
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            DbRow row;
            int columns = sqlite3_column_count(raw);
            for (int c = 0; c < columns; ++c) {
                // Integers become decimal text and NULL an empty optional, so a caller can tell
                // NULL from an empty string.
                switch (sqlite3_column_type(raw, c)) {
                    case SQLITE_NULL:
                        row.emplace_back();
                        break;
                    case SQLITE_INTEGER:
                        row.emplace_back(std::to_string(sqlite3_column_int64(raw, c)));
                        break;
                    case SQLITE_TEXT: {
                        // The pointer holds only until the next step, so the text is copied.
                        // Taking the length from sqlite3_column_bytes keeps zero bytes inside the
                        // text.
                        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
                        row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, c))));
                        break;
                    }
                    // Floating-point and blob columns end up here: one such value fails the whole
                    // query, and rows already read are dropped.
                    default:
                        throw InternalError("Unexpected database contents");
                }
            }
            rows.push_back(std::move(row));
        }
        // The loop also ends on an error, so rows are returned only once SQLite reports the
        // statement as finished.
        if (rc != SQLITE_DONE) throw SqliteError(rc, sqlite3_errmsg(db));
        return rows;
    } catch (const std::exception& e) {
        // A database another connection holds is no failure of the
        // statement: the database actors try it again and say so once.
        const auto* sqlite = dynamic_cast<const SqliteError*>(&e);
        if (!sqlite || !sqlite->lockedOut()) {
            printLine("db exception: " + std::string(e.what()));
            printLine("  for query: " + sql);
        }
        // A bare throw keeps the exception's own type, so a caller can still recognize an
        // SqliteError and ask it for lockedOut.
        throw;
    }
}

// For statements whose rows do not matter; they are still stepped to the end, and failures are
// raised just the same.
void doDbQuery_(sqlite3* db, const std::string& sql, const DbParameters& parameters) {
    doDbQuery(db, sql, parameters);
}

}  // namespace KoL
