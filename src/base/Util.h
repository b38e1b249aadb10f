#pragma once
// Small services shared by all subsystems: version and user agent, reading
// values back from their text form, the MD5 digest and session id, the
// environment, the data directories and the SQL helpers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Notation.h"
#include "base/Exceptions.h"
#include "base/Regex.h"
#include "base/UtilTypes.h"

namespace KoL {

inline constexpr std::string_view versionString = "3.0-beta-5";
inline const std::string userAgent = "wendgate/" + std::string(versionString);

using wendgate::maybeRead;

// Like maybeRead, but fails with the user error
// "read_e error: for type T: "text"" when the text holds no single value.
template <class T>
T read_e(std::string_view text) {
    if (auto value = wendgate::maybeRead<T>(text)) return std::move(*value);
    throw UserError("read_e error: for type " + wendgate::notationName<T>() + ": " + wendgate::quoteText(text) +
                    " (no value read)");
}

// The text with ASCII letters in lower case (other bytes unchanged).
std::string asciiLower(std::string text);

std::string md5hex(std::string_view bytes);
// The session id of a Cookie text: md5hex of its one PHPSESSID value.
std::optional<std::string> getSessid(const std::optional<std::string>& cookie);

std::optional<std::string> getEnvVar(const std::string& name);

// The base of the data directories: WENDGATE_DIRECTORY, else "$HOME/.wendgate";
// ends in a slash. Fails when neither variable is set.
std::string dataDirectory();
// The data directory of a kind ("state", "log", "sqlite3 log",
// "detailed log"), created when missing; ends in a slash.
std::string getDirectory(std::string_view kind);
std::string getDirectoryFile(std::string_view kind, std::string_view fileName);
// Opens (creating when missing) the SQLite file in the kind's directory.
sqlite3* openDatabaseIn(std::string_view kind, std::string_view fileName);

// application/x-www-form-urlencoded text to ordered pairs.
FormParameters decodeFormFields(std::string_view text);
// One name or value of such text: "+" is a blank, "%XX" the byte XX; a "%"
// without two hexadecimal digits stays as it is.
std::string decodeFormComponent(std::string_view text);
// The value of a hexadecimal digit, in either case; -1 for any other byte.
int hexDigitValue(char c);
// Whether a percent escape ("%70": "%" and two hexadecimal digits) stands
// at `at`.
bool isPercentEscapeAt(std::string_view text, std::size_t at);
// The URI's query decoded as form fields; nothing when it has no "?".
std::optional<FormParameters> uriQueryParams(const Uri& uri);

bool getRefStateLoaded(const RefType& ref);

using DbRow = std::vector<std::optional<std::string>>;
using DbParameters = std::vector<std::optional<std::string>>;
// Runs one statement with its parameters and returns its rows. A failure
// prints "db exception: " with the error and "  for query: " with the
// statement, and is raised; a statement kept out by another connection
// (SqliteError::lockedOut) is raised without a line, for its caller to try
// again.
std::vector<DbRow> doDbQuery(sqlite3* db, const std::string& sql, const DbParameters& parameters);
void doDbQuery_(sqlite3* db, const std::string& sql, const DbParameters& parameters);

}  // namespace KoL
