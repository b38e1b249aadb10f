// Sessions idle past their limit are closed: their connections, databases
// and threads go, and the next request of the session starts it again as a
// new one, with its state read back from the database.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/Exceptions.h"
#include "kol/ConnectionManager.h"
#include "proxy/ProgramEntry.h"
#include "proxy/ProxyFixture.h"
#include "proxy/ServerInProcess.h"
#include "proxy/ProxyServer.h"
#include "proxy/RequestHandler.h"
#include "proxy/SessionTable.h"
#include "support/Process.h"
#include "support/ProcessResources.h"
#include "support/ScriptedServer.h"
#include "support/StandInGame.h"

namespace wendgate {
namespace {

using namespace std::chrono_literals;
using proxytest::eventually;
using testsupport::processResources;
using testsupport::ProcessResources;
using testsupport::ScopedEnv;

std::string cookieNumber(int n) { return "PHPSESSID=" + std::string(31, '0') + static_cast<char>('a' + n); }

class IdleSessionTable : public proxytest::PrivateDirectories {
protected:
    testsupport::ScriptedServer game{[](const testsupport::RecordedRequest&) {
        return testsupport::ScriptedReply::raw(testsupport::replyWithLength(200, "page"));
    }};
    ServerState tables = newServerState();

    KoL::ServerSessionType lookUp(const std::string& cookie) {
        return findOrCreateSession(tables.sessionTable, cookie, game.url("/"), tables.logDatabaseRunner,
                                   tables.stateDatabaseRunner,
                                   [](const std::string& server) { return KoL::connectionManager(server); });
    }
    std::size_t sessions() { return tables.sessionTable->with([](SessionMap& map) { return map.size(); }); }
};

TEST_F(IdleSessionTable, ASessionInUseStaysAndOneIdlePastTheLimitIsClosed) {
    const auto limit = std::chrono::minutes(15);
    auto start = std::chrono::steady_clock::now();
    std::weak_ptr<KoL::SessionDataType> idleData = lookUp(cookieNumber(0)).sessionDataRecord;
    KoL::ServerSessionType held = lookUp(cookieNumber(1));  // a request of this session still runs
    // Each manager opens its connection ahead of the first request.
    ASSERT_TRUE(game.waitForConnections([](const auto& records) { return records.size() == 2; }));

    EXPECT_EQ(closeIdleSessions(tables.sessionTable, limit, start + 14min), 0u);
    EXPECT_EQ(closeIdleSessions(tables.sessionTable, limit, start + 16min), 1u);
    EXPECT_EQ(sessions(), 1u);
    EXPECT_TRUE(idleData.expired()) << "the closed session's data is still held";
    ASSERT_TRUE(game.waitForEndedConnections(1));

    // Found in use at 16 minutes: idle from then on, once its request is done.
    held = {};
    EXPECT_EQ(closeIdleSessions(tables.sessionTable, limit, start + 30min), 0u);
    EXPECT_EQ(closeIdleSessions(tables.sessionTable, limit, start + 31min), 1u);
    ASSERT_TRUE(game.waitForEndedConnections(2));

    // The next request of a closed session makes a new one.
    auto again = lookUp(cookieNumber(0));
    EXPECT_EQ(sessions(), 1u);
    EXPECT_NE(again.sessionDataRecord.get(), nullptr);
    EXPECT_FALSE(again.sessionDataRecord->stateCell->read());
}

// The whole server with the shipped scripts, except a process-page.lua that
// counts the character's visits in its ascension state and its own runs in
// a Lua global.
class IdleSessionsOfTheServer : public proxytest::PrivateDirectories {
protected:
    testsupport::StandInGame game;
    ScopedEnv server{"WENDGATE_SERVER", game.url("/").c_str()};
    ScopedEnv noProxy{"WENDGATE_USE_PROXY_SERVER", nullptr};
    ScopedEnv noBrowser{"WENDGATE_LAUNCH_BROWSER", "0"};
    proxytest::ServerInProcess server_;
    StartedServer& started = server_.started;

    void SetUp() override {
        PrivateDirectories::SetUp();
        std::filesystem::copy(WENDGATE_TEST_DATA_DIR "/scripts", "scripts");
        std::ofstream("scripts/process-page.lua", std::ios::trunc) << R"(
return function(p)
  calls = (calls or 0) + 1
  local visits = (tonumber(get_state("ascension", "visits")) or 0) + 1
  set_state("ascension", "visits", tostring(visits))
  return p.text .. "<!-- visits " .. visits .. ", calls " .. calls .. " -->"
end
)";
        ServerParts parts = proxytest::ServerInProcess::programParts();
        parts.sessionIdleLimit = 200ms;
        server_.start(parts);
    }
    void TearDown() override {
        server_.stop();
        PrivateDirectories::TearDown();
    }

    // Waits until the process holds no more threads, sockets and open files
    // than it did.
    static bool settlesAt(const ProcessResources& before) {
        ProcessResources now;
        bool settled = eventually([&] {
            now = processResources();
            return now.threads <= before.threads && now.sockets <= before.sockets && now.openFiles <= before.openFiles;
        });
        EXPECT_TRUE(settled) << "threads " << now.threads << " (" << before.threads << " before), sockets "
                             << now.sockets << " (" << before.sockets << "), open files " << now.openFiles << " ("
                             << before.openFiles << ")";
        return settled;
    }

    std::string load(const std::string& cookie) {
        game.logIn(cookie);
        return proxytest::getWithCookie(started.port, "/main.php", cookie);
    }
};

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(IdleSessionsOfTheServer, AnIdleSessionHoldsNoThreadSocketOrFileAndItsNextRequestSeesItsState) {
    constexpr int sessions = 8;
    std::string answer;
    {
        // A page load of another session first, for the text logs the log
        // writer keeps open.
        testsupport::StdoutCapture quiet;
        load(cookieNumber(sessions));
    }
    // Threads that finished a body wait five seconds for another one.
    std::this_thread::sleep_for(6s);
    ProcessResources before = processResources();

    {
        testsupport::StdoutCapture quiet;
        for (int n = 0; n < sessions; ++n) answer = load(cookieNumber(n));
    }
    EXPECT_TRUE(holds(answer, "<!-- visits 9, calls 1 -->")) << answer;
    ProcessResources busy = processResources();
    EXPECT_GE(busy.threads, before.threads + sessions) << "each session should have had a thread at least";

    ASSERT_TRUE(settlesAt(before));
    EXPECT_TRUE(started.connectionInputs.sessionTable->read().empty());

    // The state came back from the database; the Lua state is a new one.
    {
        testsupport::StdoutCapture quiet;
        answer = load(cookieNumber(0));
    }
    EXPECT_TRUE(holds(answer, "<!-- visits 10, calls 1 -->")) << answer;
    // Its rows are written before the data directory goes.
    EXPECT_TRUE(settlesAt(before));
}

}  // namespace
}  // namespace wendgate
