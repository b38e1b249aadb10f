/*
 * Answers requests from a scripted server out of a small state guarded by one mutex. Each request
 * goes first to the test's override, if there is one, and then to the built-in paths, which read
 * or change the login, the character and the action bar. Tests use the setters and getters under
 * the same mutex, so they can change the state while the server is running.
 */
#include "support/StandInGame.h"

#include "base/Util.h"

namespace testsupport {
namespace {

ScriptedReply page(int status, const std::string& body, TestHeaders headers = {}) {
    // The content type goes in front of the headers the caller passed.
    headers.insert(headers.begin(), {"Content-Type", "text/html; charset=UTF-8"});
    return ScriptedReply::raw(replyWithLength(status, body, headers));
}

ScriptedReply json(const std::string& body) {
    return ScriptedReply::raw(replyWithLength(200, body, {{"Content-Type", "application/json"}}));
}

ScriptedReply toLoginPage() { return page(302, "", {{"Location", "/login.php"}}); }

}  // namespace

// server_ is the last member, so the mutex and the state exist before the handler can be called,
// and the server is destroyed before them.
StandInGame::StandInGame(ServerOptions options)
    : server_([this](const RecordedRequest& request) { return answer(request); }, options) {}

std::string StandInGame::pathAndQueryOf(const std::string& target) {
    auto scheme = target.find("://");
    if (scheme == std::string::npos) return target;
    auto path = target.find('/', scheme + 3);
    return path == std::string::npos ? "/" : target.substr(path);
}

void StandInGame::setCharacter(const CharacterStatus& character) {
    std::lock_guard lock(mutex_);
    character_ = character;
}

CharacterStatus StandInGame::character() const {
    std::lock_guard lock(mutex_);
    return character_;
}

void StandInGame::setActionBar(std::string json) {
    std::lock_guard lock(mutex_);
    actionBar_ = std::move(json);
}

std::string StandInGame::actionBar() const {
    std::lock_guard lock(mutex_);
    return actionBar_;
}

void StandInGame::setOverride(Override answer) {
    std::lock_guard lock(mutex_);
    override_ = std::move(answer);
}

void StandInGame::setNextSessionCookie(std::string cookie) {
    std::lock_guard lock(mutex_);
    nextCookie_ = std::move(cookie);
}

std::optional<std::string> StandInGame::loggedInCookie() const {
    std::lock_guard lock(mutex_);
    return loggedIn_;
}

void StandInGame::logIn(const std::string& cookie) {
    std::lock_guard lock(mutex_);
    loggedIn_ = cookie;
}

std::vector<RecordedRequest> StandInGame::requestsFor(std::string_view path) const {
    std::vector<RecordedRequest> found;
    for (auto& request : server_.requests()) {
        std::string target = pathAndQueryOf(request.target);
        // Without a query find returns npos, and substr then keeps the whole target.
        if (target.substr(0, target.find('?')) == path) found.push_back(std::move(request));
    }
    return found;
}

// Reads loggedIn_ without locking, so the caller must hold mutex_. The cookie pair is searched for
// anywhere in the header, so other cookies may stand beside it.
bool StandInGame::isLoggedIn(const RecordedRequest& request) const {
    auto cookie = request.header("Cookie");
    return loggedIn_ && cookie && cookie->find(*loggedIn_) != std::string::npos;
}

ScriptedReply StandInGame::answer(const RecordedRequest& request) {
    Override custom;
    {
        std::lock_guard lock(mutex_);
        // The override is copied under the lock but called after its release. It may therefore use
        // the setters and getters, which would otherwise deadlock on this non-recursive mutex.
        custom = override_;
    }
    if (custom)
        if (auto reply = custom(request)) return *reply;

    std::lock_guard lock(mutex_);
    std::string target = pathAndQueryOf(request.target);
    std::string path = target.substr(0, target.find('?'));
    if (path == "/login.php" && request.method == "POST") {
        // Any POST logs in; the form's contents are not checked. The new cookie replaces the one
        // before it, which stops being accepted.
        loggedIn_ = nextCookie_;
        return page(302, "logged in", {{"Set-Cookie", nextCookie_ + "; path=/; httponly"}, {"Location", "/game.php"}});
    }
    if (path == "/login.php") return page(200, "<html><body>login page</body></html>");
    if (path == "/api.php") {
        if (!isLoggedIn(request)) return toLoginPage();
        return json(statusText(character_));
    }
    if (path == "/actionbar.php") {
        if (!isLoggedIn(request)) return toLoginPage();
        if (request.method == "POST") {
            // If "bar" occurs more than once the last value stays; without it the store is
            // unchanged.
            for (const auto& [name, value] : KoL::decodeFormFields(request.body))
                if (name == "bar") actionBar_ = value;
            return json("{}");
        }
        return json(actionBar_);
    }
    if (path == "/logout.php") {
        loggedIn_.reset();
        return page(200, "<html><body>logged out</body></html>");
    }
    return page(200, "<html><body>page " + target + "</body></html>");
}

}  // namespace testsupport
