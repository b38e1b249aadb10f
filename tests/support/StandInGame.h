#pragma once
// A small stand-in for the game server, on the loopback interface: one
// character, a login form that hands out a session cookie, the api.php
// status of the logged-in character, the action-bar store, a logout, and
// plain pages for every other path. A session cookie other than the one
// the last login handed out is not logged in: its status and store
// requests end on "/login.php". Tests may answer any path themselves first.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/ScriptedServer.h"
#include "support/StateSession.h"

namespace testsupport {

class StandInGame {
public:
    // Answers a request itself, or leaves it to the stand-in with nothing.
    using Override = std::function<std::optional<ScriptedReply>(const RecordedRequest&)>;

    explicit StandInGame(ServerOptions options = {});

    std::string url(std::string_view path = "/") const { return server_.url(path); }
    int port() const { return server_.port(); }

    // What the game holds; change it between requests.
    void setCharacter(const CharacterStatus& character);
    CharacterStatus character() const;
    void setActionBar(std::string json);
    std::string actionBar() const;
    void setOverride(Override answer);
    // The cookie pair the next login hands out ("PHPSESSID=..."), and
    // whether a login took place and was not logged out since.
    void setNextSessionCookie(std::string cookie);
    std::optional<std::string> loggedInCookie() const;
    // Logs the given cookie in without a login request.
    void logIn(const std::string& cookie);

    // The requests whose path (without the query) is the given one.
    std::vector<RecordedRequest> requestsFor(std::string_view path) const;
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    // The path and query of a request target (the proxy writes absolute ones).
    static std::string pathAndQueryOf(const std::string& target);

private:
    ScriptedReply answer(const RecordedRequest& request);
    bool isLoggedIn(const RecordedRequest& request) const;

    mutable std::mutex mutex_;
    CharacterStatus character_;
    std::string actionBar_ = "{}";
    std::string nextCookie_ = "PHPSESSID=0123456789abcdef0123456789abcdef";
    std::optional<std::string> loggedIn_;
    Override override_;
    ScriptedServer server_;
};

}  // namespace testsupport
