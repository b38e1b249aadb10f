/*
 * Builds a temporary working directory and a request context by hand, so that scripts can run
 * without a real page request. The constructor moves the whole process into that directory and
 * gives the context a new log channel and empty session caches; the destructor moves the process
 * back. Log actions pile up on the channel and run only when log lines are asked for.
 */
#include "support/ScriptSession.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/Files.h"

namespace testsupport {

using namespace KoL;

ScriptSession::ScriptSession() : previousDirectory_(std::filesystem::current_path()) {
    // Scripts and logs are found relative to the working directory.
    std::filesystem::current_path(dir_.path());
    std::filesystem::create_directory("scripts");
    ref.logStuff.textLogChannel = std::make_shared<Channel<LogAction>>();
    // Both logs share one channel, so draining the text log also takes whatever was queued for the
    // other.
    ref.logStuff.httpLogChannel = ref.logStuff.textLogChannel;
    ref.otherStuff.timingDepth = std::make_shared<Ref<std::int64_t>>(0);
    ref.processingStuff = ProcessingRefStuff{};
    ref.otherStuff.connectionData = ConnectionType{};
    auto data = std::make_shared<SessionDataType>();
    data->stateCell = std::make_shared<Ref<LoadedState>>();
    data->luaInstanceCache = std::make_shared<Ref<LuaInstanceMap>>();
    data->itemDataCache = std::make_shared<Ref<std::shared_ptr<const ItemDataLookups>>>();
    ref.otherStuff.sessionData = data;
    ref.stateLoaded = true;
}

// This body runs before dir_ is destroyed, so the process has left the directory by then.
ScriptSession::~ScriptSession() { std::filesystem::current_path(previousDirectory_); }

RefType ScriptSession::withoutState() const {
    RefType copy = ref;
    copy.stateLoaded = false;
    return copy;
}

void ScriptSession::writeScript(const std::string& name, const std::string& source) const {
    std::ofstream out(dir_.file("scripts/" + name), std::ios::binary);
    out << source;
    if (!out) throw std::runtime_error("cannot write script " + name);
}

std::vector<std::string> ScriptSession::logLines(const std::string& fileName) {
    // Run before the file is read, since a line still queued is not in it yet.
    for (auto& action : ref.logStuff.textLogChannel->drain()) action();
    std::istringstream text(readFile(dir_.file(fileName)));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

void ScriptSession::discardLogs() { ref.logStuff.textLogChannel->drain(); }

std::size_t ScriptSession::cachedStates() const { return ref.otherStuff.sessionData->luaInstanceCache->read().size(); }

void ScriptSession::replaceCache() { ref.otherStuff.sessionData->luaInstanceCache->exchange({}); }

}  // namespace testsupport
