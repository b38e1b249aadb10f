#pragma once
// The system's failures. Each shows itself through what() in the exact form
// the handlers print.

#include <exception>
#include <string>

#include "base/Uri.h"

namespace KoL {

// A state that must not occur. Shown as InternalError "message".
class InternalError : public std::exception {
public:
    explicit InternalError(std::string message);
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return shown_.c_str(); }

private:
    std::string message_;
    std::string shown_;
};

// A general input/output failure with a message. Shown as user error (message).
class UserError : public std::exception {
public:
    explicit UserError(std::string message);
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return shown_.c_str(); }

private:
    std::string message_;
    std::string shown_;
};

// The game-server client's failures.
class ConnectionException : public std::exception {
public:
    const char* what() const noexcept override { return shown_.c_str(); }

protected:
    explicit ConnectionException(std::string shown) : shown_(std::move(shown)) {}

private:
    std::string shown_;
};

class UrlMismatchException : public ConnectionException {
public:
    UrlMismatchException(const std::string& requestedUrl, const Uri& received);
};

class NotLoggedInException : public ConnectionException {
public:
    NotLoggedInException();
};

class ApiPageException : public ConnectionException {
public:
    explicit ApiPageException(const std::string& pageText);
    const std::string& pageText() const { return pageText_; }

private:
    std::string pageText_;
};

class HttpRequestException : public ConnectionException {
public:
    HttpRequestException(const Uri& uri, std::exception_ptr cause);
    // The URI the request was sent to, the game server's included.
    const Uri& uri() const { return uri_; }
    const std::exception_ptr& cause() const { return cause_; }

private:
    Uri uri_;
    std::exception_ptr cause_;
};

// A request without a usable session cookie: no state belongs to it. Shown
// as InternalError "No session id: cannot load state".
class MissingSessionIdError : public InternalError {
public:
    MissingSessionIdError();
};

// The text of a failure as handlers print it.
std::string failureText(const std::exception_ptr& failure);
std::string failureText(const std::exception& failure);

}  // namespace KoL

namespace KoL {

// A failure reported by the SQLite library.
class SqliteError : public std::exception {
public:
    SqliteError(int code, std::string message);
    int code() const { return code_; }
    // Another connection holds the database (SQLITE_BUSY or SQLITE_LOCKED,
    // extended codes included): the same statement may succeed later.
    static bool isLockedOut(int code);
    bool lockedOut() const { return isLockedOut(code_); }
    const char* what() const noexcept override { return shown_.c_str(); }

private:
    int code_;
    std::string shown_;
};

}  // namespace KoL
