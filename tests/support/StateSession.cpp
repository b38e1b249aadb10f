/*
 * Fills a request context by hand with the parts the state and log code reads: channels, a status
 * fetcher, connection data and session data with its runners. The status lives twice, as text in a
 * shared cell that the fetcher reads and as a struct from which the key and file paths are
 * derived. setStatus updates both together.
 */
#include "support/StateSession.h"

#include <stdexcept>

#include "base/Util.h"
#include "support/Process.h"

namespace testsupport {

std::string statusText(const CharacterStatus& s) {
    return R"({"status":{"name":")" + s.name + R"(","turnsplayed":")" + std::to_string(s.turnsPlayed) +
           R"(","ascensions":")" + std::to_string(s.ascensions) + R"(","daysthisrun":")" +
           std::to_string(s.daysThisRun) + R"(","pwd":")" + s.pwd + R"("},"inventory":{}})";
}

StateSession::StateSession(const std::string& cookie) {
    ref.logStuff.textLogChannel = std::make_shared<KoL::Channel<KoL::LogAction>>();
    // Both log kinds go into the same channel, so a test finds their actions in one queue.
    ref.logStuff.httpLogChannel = ref.logStuff.textLogChannel;
    ref.processingStuff = KoL::ProcessingRefStuff{};
    // The lambda holds its own reference to the status cell and reads it on every call, so a later
    // setStatus shows up in the next fetch.
    ref.processingStuff->apiStatusFetcher = [status = status_](const KoL::RefType&) {
        return KoL::readyWaiter(KoL::ApiStatus(status->read()));
    };
    KoL::ConnectionType connection;
    connection.requestCookie = cookie;
    ref.otherStuff.connectionData = connection;
    auto data = std::make_shared<KoL::SessionDataType>();
    data->stateCell = std::make_shared<KoL::Ref<KoL::LoadedState>>();
    data->luaInstanceCache = std::make_shared<KoL::Ref<KoL::LuaInstanceMap>>();
    data->withStateDb = runners.stateRunner();
    data->withCharacterStateDb = runners.characterStateRunner();
    data->withLogDb = runners.logRunner();
    ref.otherStuff.sessionData = data;
    ref.otherStuff.timingDepth = std::make_shared<KoL::Ref<std::int64_t>>(0);
    ref.stateLoaded = true;
    // Gives the cell its first text, so the fetcher and current_ start out in agreement.
    setStatus(CharacterStatus{});
}

void StateSession::setStatus(const CharacterStatus& status) {
    current_ = status;
    status_->write(statusText(status));
}

// Leaves current_ alone: currentKey and the database paths keep following the last setStatus.
void StateSession::setStatusText(std::string text) { status_->write(std::move(text)); }

void StateSession::holdState(const KoL::StateKey& key, const KoL::StateMaps& maps) {
    session().stateCell->write(std::make_pair(key, maps));
}

KoL::StateKey StateSession::currentKey() const {
    // The status counts finished ascensions, the key the running one: the default 11 gives 12.
    return {current_.name, current_.ascensions + 1, current_.daysThisRun, sessionId()};
}

std::string StateSession::sessionId() const {
    auto id = KoL::getSessid(ref.otherStuff.connectionData->requestCookie);
    // A cookie from which no id can be taken gives an empty id.
    return id ? *id : "";
}

std::string StateSession::stateDbPath() const {
    return dir.path() + "/state/character-" + current_.name + ".state.sqlite3";
}

std::string StateSession::logDbPath() const {
    // With the default status the file name is "Tester-12.ascension-log.sqlite3".
    return dir.path() + "/logs/raw/" + current_.name + "-" + std::to_string(current_.ascensions + 1) +
           ".ascension-log.sqlite3";
}

std::string StateSession::sqlite(const std::string& path, const std::string& sql) const {
    // The tool runs as a separate process and sees only what has reached the file, so call
    // drainDatabases first when writes may still be queued.
    auto result = runProcess({"sqlite3", path, sql});
    if (result.exitCode != 0) throw std::runtime_error("sqlite3 failed: " + result.errors);
    return result.output;
}

}  // namespace testsupport
