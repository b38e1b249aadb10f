#pragma once
// A stand-in for the server's database actors: one thread per SQLite file,
// which opens the file on first use and runs the queued actions in order,
// filling each action's completion with done or the action's failure.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kol/Channel.h"
#include "kol/UtilTypes.h"

namespace testsupport {

class DatabaseActor {
public:
    // `kind` is the data-directory kind of the file; `openStatement` runs
    // once right after the file is opened (empty for none).
    DatabaseActor(std::string kind, std::string fileName, std::string openStatement = "");
    ~DatabaseActor();
    DatabaseActor(const DatabaseActor&) = delete;
    DatabaseActor& operator=(const DatabaseActor&) = delete;

    KoL::DatabaseCompletion run(KoL::DatabaseAction action);
    // Waits until every action queued so far has run.
    void drain();

private:
    struct Item {
        KoL::DatabaseAction action;  // empty: stop
        std::shared_ptr<KoL::OneShot<KoL::Unit>> completion;
    };
    void loop();

    std::string kind_, fileName_, openStatement_;
    KoL::Channel<Item> queue_;
    std::thread thread_;
};

// Database runners that pick the file from the request's api.php status the
// way the session's runners do: "character-<name>.state.sqlite3" in the state
// directory and "<name>-<ascension>.ascension-log.sqlite3" (with the
// `pageloads` table) among the raw logs. One actor per file name.
class DatabaseRunners {
public:
    KoL::DatabaseRunner stateRunner();
    KoL::DatabaseRunner logRunner();
    DatabaseActor& actorFor(const std::string& kind, const std::string& fileName);
    // Waits until every actor has run what was queued on it so far.
    void drainAll();

private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<DatabaseActor>> actors_;
};

}  // namespace testsupport
