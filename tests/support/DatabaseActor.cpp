/*
 * Runs database actions on one thread per file, so a connection is opened, used and closed on the
 * same thread. run() queues an action with a completion and returns a waiter for it; loop() takes
 * the items and fills the completions. DatabaseRunners creates the actors on demand and picks one
 * for each request from its status.
 */
#include "support/DatabaseActor.h"

#include <sqlite3.h>

#include "kol/Api.h"
#include "kol/Console.h"
#include "kol/Exceptions.h"
#include "kol/Util.h"
#include "state/PageLoadLog.h"

namespace testsupport {

DatabaseActor::DatabaseActor(std::string kind, std::string fileName, std::string openStatement)
    : kind_(std::move(kind)), fileName_(std::move(fileName)), openStatement_(std::move(openStatement)) {
    thread_ = std::thread([this] { loop(); });
}

DatabaseActor::~DatabaseActor() {
    // An item without an action ends the loop, after the actions queued before it. For the same
    // reason run() must not be given an empty action.
    queue_.write(Item{});
    thread_.join();
}

KoL::DatabaseCompletion DatabaseActor::run(KoL::DatabaseAction action) {
    auto completion = std::make_shared<KoL::OneShot<KoL::Unit>>();
    queue_.write(Item{std::move(action), completion});
    return KoL::waiterFor(completion);
}

// Must not be called from an action on the same actor, which would then wait for itself.
void DatabaseActor::drain() { run([](sqlite3*) {})(); }

void DatabaseActor::loop() {
    sqlite3* db = nullptr;
    while (true) {
        Item item = queue_.read();
        if (!item.action) break;
        try {
            // Opening happens inside the try, so a failure to open reaches the caller's
            // completion, and the next action tries to open again.
            if (!db) {
                db = KoL::openDatabaseIn(kind_, fileName_);
                if (!openStatement_.empty()) KoL::doDbQuery_(db, openStatement_, {});
            }
            item.action(db);
            item.completion->set(KoL::Unit{});
        } catch (const std::exception& e) {
            KoL::printLine(std::string("database action failed: ") + e.what());
            item.completion->fail(std::current_exception());
        }
    }
    if (db) sqlite3_close(db);
}

DatabaseActor& DatabaseRunners::actorFor(const std::string& kind, const std::string& fileName) {
    std::lock_guard lock(mutex_);
    // Looking up and creating under one lock keeps two threads from starting two actors for the
    // same file.
    auto& actor = actors_[kind + "/" + fileName];
    if (!actor) {
        std::string open = kind == "sqlite3 log" ? std::string(wendgate::createPageloadsTableSql) : "";
        actor = std::make_unique<DatabaseActor>(kind, fileName, open);
    }
    return *actor;
}

KoL::DatabaseRunner DatabaseRunners::stateRunner() {
    return [this](const KoL::RefType& ref, KoL::DatabaseAction action) {
        std::string file = "character-" + KoL::getApiInfo(ref).apiCharName() + ".state.sqlite3";
        return actorFor("state", file).run(std::move(action));
    };
}

KoL::DatabaseRunner DatabaseRunners::logRunner() {
    return [this](const KoL::RefType& ref, KoL::DatabaseAction action) {
        // The status is read for each action, so a new ascension moves to a new file: "bob" in
        // ascension 12 gives "bob-12.ascension-log.sqlite3".
        KoL::ApiInfo info = KoL::getApiInfo(ref);
        std::string file = info.apiCharName() + "-" + std::to_string(info.apiAscension()) + ".ascension-log.sqlite3";
        return actorFor("sqlite3 log", file).run(std::move(action));
    };
}

void DatabaseRunners::drainAll() {
    // Only the pointers are collected under the lock, so actorFor() stays usable while the actors
    // drain.
    std::vector<DatabaseActor*> all;
    {
        std::lock_guard lock(mutex_);
        for (auto& [name, actor] : actors_) all.push_back(actor.get());
    }
    for (auto* actor : all) actor->drain();
}

}  // namespace testsupport
