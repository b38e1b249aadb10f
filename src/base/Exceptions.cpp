/*
 * Composes each failure's shown text in its constructor, so that what() only hands out a stored
 * pointer. failureText turns a held failure back into such text, which HttpRequestException embeds
 * in its own.
 */
#include "base/Exceptions.h"

#include "base/Notation.h"

namespace KoL {

// message_ is declared before shown_ and so is filled first; shown_ must read the member, as the
// parameter has been moved from.
InternalError::InternalError(std::string message)
    : message_(std::move(message)), shown_("InternalError " + wendgate::quoteText(message_)) {}

UserError::UserError(std::string message) : message_(std::move(message)), shown_("user error (" + message_ + ")") {}

UrlMismatchException::UrlMismatchException(const std::string& requestedUrl, const Uri& received)
    : ConnectionException("Error loading URL: " + requestedUrl + ", received: " + received.toString()) {}

NotLoggedInException::NotLoggedInException() : ConnectionException("Not logged in") {}

ApiPageException::ApiPageException(const std::string& pageText)
    : ConnectionException("Error loading API, page returned: " + pageText), pageText_(pageText) {}

// The base is built before the members, so failureText reads cause before it is moved into cause_.
HttpRequestException::HttpRequestException(const Uri& uri, std::exception_ptr cause)
    : ConnectionException("Network connection error while loading " + uri.path + " (exception: " +
                          failureText(cause) + ")"),
      uri_(uri),
      cause_(std::move(cause)) {}

MissingSessionIdError::MissingSessionIdError() : InternalError("No session id: cannot load state") {}

std::string failureText(const std::exception& failure) { return failure.what(); }

std::string failureText(const std::exception_ptr& failure) {
    // Rethrowing a null pointer is undefined behaviour.
    if (!failure) return "no failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace KoL

#include <sqlite3.h>

namespace KoL {

SqliteError::SqliteError(int code, std::string message)
    : code_(code), shown_("SQLite error " + std::to_string(code) + " (" + sqlite3_errstr(code) + "): " + message) {}

bool SqliteError::isLockedOut(int code) {
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
    // SQLITE_BUSY.
    int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace KoL
