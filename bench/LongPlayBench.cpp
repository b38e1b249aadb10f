// A long play through the local server: what each idle session still costs
// (threads, sockets, open files, memory) once everything with a time limit
// has run out, and the resident memory after many fast page loads compared
// with the memory of the idle server.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "Bench.h"
#include "LocalServer.h"
#include "PageLoadRows.h"
#include "kol/ConnectionManager.h"
#include "proxy/ProgramEntry.h"
#include "proxy/RequestHandler.h"
#include "support/Process.h"
#include "support/ProcessResources.h"
#include "support/ScriptedServer.h"
#include "support/StandInGame.h"
#include "support/StateSession.h"
#include "support/TempDir.h"

namespace wendgate::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::processResources;
using testsupport::ProcessResources;

constexpr int idleSessions = 2000;
constexpr int fastPageLoads = 10000;
// Short limits, so that "idle" comes within seconds: a game connection is
// closed after a second of silence and a session after two. Threads that
// finished their work wait five seconds for more before they end.
constexpr auto connectionIdle = 1s;
constexpr auto sessionIdle = 2s;
constexpr auto settle = 9s;

double mebibytes(std::int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

std::string cookieNumber(int n) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", n);
    return std::string("PHPSESSID=") + id;
}

// A stand-in game in a process of its own, so that what it keeps of each
// request is not counted as the local server's: one character, logged in
// with every session cookie, the given page for "/main.php".
class GameInAChild {
public:
    explicit GameInAChild(const std::string& page) {
        int portPipe[2], stopPipe[2];
        if (::pipe(portPipe) != 0 || ::pipe(stopPipe) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(portPipe[0]);
            ::close(stopPipe[1]);
            serve(page, portPipe[1], stopPipe[0]);
        }
        ::close(portPipe[1]);
        ::close(stopPipe[0]);
        stop_ = stopPipe[1];
        if (::read(portPipe[0], &port_, sizeof port_) != sizeof port_) throw std::runtime_error("no stand-in game");
        ::close(portPipe[0]);
    }
    ~GameInAChild() {
        ::close(stop_);
        ::waitpid(pid_, nullptr, 0);
    }
    GameInAChild(const GameInAChild&) = delete;
    GameInAChild& operator=(const GameInAChild&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    [[noreturn]] static void serve(const std::string& page, int portOut, int stopIn) {
        const std::string status = testsupport::statusText(testsupport::CharacterStatus{});
        testsupport::ScriptedServer game([&](const testsupport::RecordedRequest& r) {
            std::string target = testsupport::StandInGame::pathAndQueryOf(r.target);
            bool api = target.starts_with("/api.php");
            return testsupport::ScriptedReply::raw(testsupport::replyWithLength(
                200, api ? status : target == "/main.php" ? page : "<html><body>page</body></html>",
                {{"Content-Type", api ? "application/json" : "text/html; charset=UTF-8"}}));
        });
        int port = game.port();
        if (::write(portOut, &port, sizeof port) != sizeof port) ::_exit(1);
        char ignored;
        while (::read(stopIn, &ignored, 1) > 0) {
        }
        ::_exit(0);  // the stand-in's threads are still running
    }

    pid_t pid_ = -1;
    int port_ = 0;
    int stop_ = -1;
};

// The local server in front of the stand-in game, with the shipped scripts
// and no data downloads.
class LongPlay {
public:
    explicit LongPlay(const std::string& page) : game_(page) {
        std::filesystem::copy(std::string(WENDGATE_SOURCE_DIR) + "/scripts", workDir_.file("scripts"),
                              std::filesystem::copy_options::recursive);
        ServerParts parts = standardServerParts();
        parts.requestHandler = pageRequestHandler([] {});
        parts.updateDataFiles = [] {};
        parts.launchBrowser = [](int) {};
        parts.connectionManager = [](const std::string& server) {
            KoL::ConnectionManagerOptions options;
            options.idleLimit = connectionIdle;
            return KoL::connectionManager(server, options);
        };
        parts.sessionIdleLimit = sessionIdle;
        local_ = std::make_unique<RunningLocalServer>(parts, workDir_);
    }

    void load(const std::string& cookie) { timedFetch(local_->port(), "/main.php", cookie, "</html>", true); }

    // Waits until the page-load rows written reach the count.
    bool rowsWritten(std::size_t count, std::chrono::seconds limit) const {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (pageLoadRows() >= count) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    std::size_t pageLoadRows() const {
        return pageLoadRowsOf(dataDir_.file("logs/raw/Tester-12.ascension-log.sqlite3"));
    }

    GameInAChild game_;
    testsupport::TempDir workDir_, dataDir_;
    testsupport::ScopedEnv data_{"WENDGATE_DIRECTORY", dataDir_.path().c_str()};
    testsupport::ScopedEnv server_{"WENDGATE_SERVER", game_.url().c_str()};
    testsupport::ScopedEnv noProxy_{"WENDGATE_USE_PROXY_SERVER", nullptr};
    testsupport::ScopedEnv noBrowser_{"WENDGATE_LAUNCH_BROWSER", "0"};
    std::unique_ptr<RunningLocalServer> local_;
};

void idleSessionCost(Report& report) {
    // What the server prints for each new session is not for the report.
    auto quiet = std::make_unique<testsupport::StdoutCapture>();
    LongPlay play("<html><body>page /main.php</body></html>");
    play.load(cookieNumber(0));
    std::this_thread::sleep_for(settle);
    ProcessResources before = processResources();

    for (int n = 1; n <= idleSessions; ++n) play.load(cookieNumber(n));
    ProcessResources busy = processResources();
    std::this_thread::sleep_for(settle);
    ProcessResources idle = processResources();
    quiet.reset();

    auto each = [](int after, int before) { return double(after - before) / idleSessions; };
    report.figure("threads per session, just used", each(busy.threads, before.threads), "thread");
    report.figure("threads per idle session", each(idle.threads, before.threads), "thread", "0");
    report.figure("sockets per idle session", each(idle.sockets, before.sockets), "socket", "0");
    report.figure("open files per idle session", each(idle.openFiles, before.openFiles), "file", "0");
    report.figure("resident before the sessions", mebibytes(before.residentBytes), "MiB");
    report.figure("resident once they are idle", mebibytes(idle.residentBytes), "MiB");
    report.figure("memory per idle session",
                  static_cast<double>(idle.residentBytes - before.residentBytes) / 1024.0 / idleSessions, "KiB",
                  "< 100 KiB");
    report.note(std::to_string(idleSessions) + " sessions of one page load each, measured " +
                std::to_string(settle.count()) + " s after the last (game connections idle after " +
                std::to_string(connectionIdle.count()) + " s, sessions after " + std::to_string(sessionIdle.count()) +
                " s)");
}

void memoryAfterFastPageLoads(Report& report) {
    // A page of the size of a real game page.
    std::string page = "<html><body>";
    while (page.size() < 23 * 1024) page += "<p>The quick brown fox jumps over the lazy dog.</p>\n";
    page += "</body></html>";
    auto quiet = std::make_unique<testsupport::StdoutCapture>();
    LongPlay play(page);
    const std::string cookie = cookieNumber(1);
    for (int i = 0; i < 50; ++i) play.load(cookie);
    play.rowsWritten(50, 60s);
    std::this_thread::sleep_for(settle);
    ProcessResources idle = processResources();

    auto t0 = Clock::now();
    for (int i = 0; i < fastPageLoads; ++i) play.load(cookie);
    double seconds = millisecondsBetween(t0, Clock::now()) / 1000.0;
    ProcessResources loaded = processResources();
    bool written = play.rowsWritten(50 + fastPageLoads, 300s);
    double drainSeconds = millisecondsBetween(t0, Clock::now()) / 1000.0;
    std::this_thread::sleep_for(settle);
    ProcessResources drained = processResources();
    quiet.reset();

    report.figure("idle resident memory", mebibytes(idle.residentBytes), "MiB");
    report.figure("resident after the page loads", mebibytes(loaded.residentBytes), "MiB");
    report.figure("resident once the rows are written", mebibytes(drained.residentBytes), "MiB");
    report.figure("after the loads / idle", double(loaded.residentBytes) / double(idle.residentBytes), "x",
                  "<= 2");
    report.figure("written / idle", double(drained.residentBytes) / double(idle.residentBytes), "x", "<= 2");
    report.figure("page loads per second", fastPageLoads / seconds, "loads");
    report.figure("every row written after", drainSeconds, "s");
    report.note(std::to_string(fastPageLoads) + " loads of a 23 KiB page, one after another, a new connection each" +
                (written ? "" : "; NOT every row was written within 300 s"));
}

WENDGATE_BENCHMARK("long play: idle sessions", idleSessionCost);
WENDGATE_BENCHMARK("long play: fast page loads", memoryAfterFastPageLoads);

}  // namespace
}  // namespace wendgate::bench
