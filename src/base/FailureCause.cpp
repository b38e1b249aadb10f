/*
 * Rethrows a stored exception and lets the catch clauses choose one sentence that names the
 * server, reply, cookie, path or database involved. Anything without a clause gives nothing.
 */
#include "base/FailureCause.h"

#include <filesystem>

#include "base/Exceptions.h"

namespace KoL {
namespace {

// The start of a reply on one line: enough to recognise it.
std::string excerpt(const std::string& text) {
    constexpr std::size_t shown = 200;
    std::string line = text.substr(0, shown);
    // Line breaks and tabs become blanks so the excerpt cannot break the one-line sentence.
    for (char& c : line)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (text.size() > shown) line += "...";
    return line;
}

std::string serverOf(const Uri& uri) {
    // Without an authority there is no server part to isolate, so the whole URI is shown.
    if (!uri.authority) return uri.toString();
    Uri server;
    server.scheme = uri.scheme;
    // Only scheme, host and port are carried over, so the request's own path stays out of the
    // sentence.
    server.authority = UriAuthority{"", uri.authority->host, uri.authority->port};
    server.path = "/";
    return server.toString();
}

}  // namespace

std::optional<std::string> failureCause(const std::exception_ptr& failure) {
    try {
        // The pointer must hold an exception, since rethrowing a null one is undefined.
        std::rethrow_exception(failure);
    } catch (const HttpRequestException& e) {
        return "Could not reach the game server " + serverOf(e.uri()) + ": " + failureText(e.cause());
    } catch (const NotLoggedInException&) {
        return "The game server answered with its login page: this session is not logged in to the game.";
    } catch (const ApiPageException& e) {
        return "The game server's api.php did not answer with the character's status; its reply begins: " +
               excerpt(e.pageText());
    } catch (const MissingSessionIdError&) {
        return "The browser sent no game session cookie (PHPSESSID), so no character's state belongs to this "
               "request: log in to the game through Wendgate.";
    } catch (const std::filesystem::filesystem_error& e) {
        return "Could not use " + e.path1().string() + ": " + e.code().message() + ".";
    } catch (const SqliteError& e) {
        return "A database could not be used: " + std::string(e.what());
    } catch (...) {
        // Other InternalErrors end here too, because only the session subclass has a clause.
        return std::nullopt;
    }
}

}  // namespace KoL
