#pragma once
// A page request's context as the connection handler builds it, whose
// session talks to a stand-in game through a real connection manager and
// keeps its databases in a private data directory; and ways to read what
// the request wrote to the text logs.

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/OrderedHandOver.h"
#include "base/UtilTypes.h"
#include "base/Waiter.h"
#include "kol/ConnectionManager.h"
#include "proxy/ProxyFixture.h"
#include "proxy/DatabaseActor.h"
#include "proxy/ServerState.h"
#include "proxy/SessionTable.h"
#include "support/StandInGame.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace wendgate::proxytest {

class PipelineTest : public PrivateDirectories {
protected:
    testsupport::ScopedEnv noProxy{"WENDGATE_USE_PROXY_SERVER", nullptr};
    testsupport::StandInGame game;
    ServerState tables = newServerState();
    KoL::LogChannel logChannel = std::make_shared<KoL::Channel<KoL::LogAction>>();
    std::string cookie = "PHPSESSID=0123456789abcdef0123456789abcdef";

    // Writes still queued must not reach a data directory that is gone, and
    // no row still on its way (it waits for the status after its page) may
    // outlive the test: the process's exit tears down what it uses.
    void TearDown() override {
        for (const auto& order : pageLoadOrders) {
            auto handedOn = std::make_shared<KoL::OneShot<KoL::Unit>>();
            order->take()->fill([handedOn] { handedOn->set({}); });
            EXPECT_TRUE(handedOn->waitFor(std::chrono::seconds(60))) << "a page load's row never came";
        }
        drainDatabases();
        PrivateDirectories::TearDown();
    }

    // A fresh session for the cookie (nothing for none), logged in at the
    // stand-in unless told otherwise.
    KoL::RefType pageRequest(std::optional<std::string> requestCookie, bool loggedIn = true) {
        if (requestCookie && loggedIn) game.logIn(*requestCookie);
        KoL::RefType ref;
        ref.logStuff = KoL::LogRefStuff{logChannel, logChannel,
                                        std::make_shared<KoL::ExclusiveCell<std::vector<std::string>>>(
                                            std::vector<std::string>{})};
        KoL::ConnectionType connection{requestCookie, "test-agent", *KoL::Uri::parseAbsolute(game.url("/")),
                                       KoL::connectionManager(game.url("/"))};
        ref.otherStuff = KoL::OtherRefStuff{
            connection, newSessionData(tables.logDatabaseRunner, tables.stateDatabaseRunner,
                                       tables.whileLogDatabaseClosed),
            std::make_shared<KoL::Ref<std::int64_t>>(0)};
        pageLoadOrders.push_back(KoL::sessionDataOf(ref).pageLoadOrder);
        return ref;
    }
    KoL::RefType pageRequest() { return pageRequest(cookie); }

    // Runs the log actions queued so far and returns the lines of the file.
    std::vector<std::string> logLines(const std::string& fileName) {
        for (auto& action : logChannel->drain()) action();
        std::vector<std::string> lines;
        std::istringstream in(readFile(workDir.file(fileName)));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Waits until every database action queued so far has run.
    void drainDatabases() {
        for (const auto& table : {tables.logDatabaseTable, tables.stateDatabaseTable}) {
            auto channels = table->with([](auto& open) { return open; });
            for (const auto& [name, channel] : channels) queueDatabaseWork(channel, [](sqlite3*) {})();
        }
    }

    std::string sqlite(const std::string& path, const std::string& sql) {
        return testsupport::runProcess({"sqlite3", path, sql}).output;
    }
    // The order of every session made here, whose rows the test waits for.
    std::vector<std::shared_ptr<KoL::OrderedHandOver>> pageLoadOrders;

    std::string stateDbPath() const { return dataDir.path() + "/state/character-Tester.state.sqlite3"; }
    std::string logDbPath() const { return dataDir.path() + "/logs/raw/Tester-12.ascension-log.sqlite3"; }
};

}  // namespace wendgate::proxytest
