/*
 * Answers HTTP requests from a map of paths to bodies that the test can change while the server
 * runs. The server hands each request to answer(), which shares mutex_ with the methods that
 * change the files or the held state. Paths are compared without the host's own URL in front, both
 * in answer() and in requestedPaths(). The free functions below fill a host from the test data or
 * build settings for a child process.
 */
#include "support/DataHost.h"

#include <chrono>

#include "support/Files.h"

namespace testsupport {

// The callback uses the mutex, the condition variable and the map, so server_ is declared after
// them: it is built last and destroyed first.
DataHost::DataHost() : server_([this](const RecordedRequest& request) { return answer(request); }) {}

std::string DataHost::url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

void DataHost::serve(const std::string& path, std::string body, int status) {
    std::lock_guard lock(mutex_);
    files_[path] = File{std::move(body), status};
}

void DataHost::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
}

std::vector<std::string> DataHost::requestedPaths() const {
    std::vector<std::string> paths;
    for (const RecordedRequest& request : server_.requests()) {
        std::string target = request.target;
        // The request line carries the absolute URL.
        if (target.starts_with(url())) target.erase(0, url().size());
        paths.push_back(target);
    }
    return paths;
}

void DataHost::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void DataHost::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

ScriptedReply DataHost::answer(const RecordedRequest& request) {
    std::unique_lock lock(mutex_);
    // Waiting gives up the mutex, so serve() and release() can run meanwhile. The lookup comes
    // afterwards and sees files added during the hold.
    released_.wait_for(lock, std::chrono::minutes(1), [this] { return !held_; });
    std::string path = request.target;
    if (path.starts_with(url())) path.erase(0, url().size());
    // The match is exact and includes a query: "/a.txt?x=1" does not find "/a.txt".
    auto found = files_.find(path);
    if (found == files_.end())
        return ScriptedReply::raw(replyWithLength(404, "<html><body>Not Found</body></html>"),
                                  ScriptedReply::After::Close);
    return ScriptedReply::raw(replyWithLength(found->second.status, found->second.body), ScriptedReply::After::Close);
}

std::string mirrorPath(const std::string& fileName) { return "/wendgate/files/data-mirror/" + fileName; }

// An unreadable file gives an empty string, not an exception.
std::string testDataFile(const std::string& relativePath) {
    return readFile(std::string(WENDGATE_TEST_DATA_DIR) + "/" + relativePath);
}

void serveGameData2012OnMirror(DataHost& host) {
    for (const char* name : {"itemdescs.txt", "fullness.txt", "inebriety.txt", "spleenhit.txt", "concoctions.txt"})
        host.serve(mirrorPath(name), testDataFile(std::string("game-data-2012/") + name));
}

void serveFixturesOnMirror(DataHost& host) {
    for (const char* name : {"KoLmafia.java", "68727.user.js", "67792.user.js", "faxbot.xml"})
        host.serve(mirrorPath(name), testDataFile(std::string("data-file-fixtures/") + name));
}

std::vector<EnvSetting> offlineDataHosts() {
    std::vector<EnvSetting> settings;
    // Each setting carries a value, so ChildProcess replaces an inherited variable instead of
    // erasing it.
    for (const char* name : {"WENDGATE_UPDATE_HOST", "WENDGATE_KOLMAFIA_REPOSITORY", "WENDGATE_KOLMAFIA_MAIN_SOURCE",
                             "WENDGATE_USER_SCRIPT_SITE", "WENDGATE_FAXBOT_SITE"})
        settings.push_back({name, ""});
    return settings;
}

}  // namespace testsupport
