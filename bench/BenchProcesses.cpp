/*
 * Starts the servers of a pipeline run as child processes under taskset and holds each constructor
 * back until its server is ready. The caller picks a CPU layout first, then starts the game, whose
 * port the two proxies need for their own configuration. Each proxy gets a fresh loopback port and
 * files written into temporary directories before its launch. Readiness is polled through one
 * shared loop, which turns an early exit or a 30 second silence into an exception.
 */
#include "BenchProcesses.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "PageLoadRows.h"
#include "base/Notation.h"
#include "base/Util.h"
#include "game/GamePages.h"
#include "support/DataHost.h"
#include "support/Sockets.h"

namespace wendgate::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Puts taskset in front of the command. taskset replaces itself with the program it starts, so the
// child's process id is that of the measured program. The lookup is done once and kept for later
// calls.
std::vector<std::string> pinned(const std::string& cpus, std::vector<std::string> argv) {
    static const std::optional<std::string> taskset = findProgram("taskset");
    if (!taskset) throw std::runtime_error("taskset is missing (Debian's util-linux)");
    argv.insert(argv.begin(), {*taskset, "-c", cpus});
    return argv;
}

// The answer to one request on a new connection, until the close; empty
// while nothing listens.
std::string fetchOnce(int port, const std::string& path) {
    int socket = -1;
    try {
        // A failed connection is the normal case while a server is still starting, so it becomes
        // an empty answer and the caller can poll again.
        socket = testsupport::connectToLoopback(port);
    } catch (const std::exception&) {
        return "";
    }
    testsupport::writeAll(socket, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                      "\r\nConnection: close\r\n\r\n");
    std::string answer = testsupport::readAll(socket);
    ::close(socket);
    return answer;
}

// Polls every 5 ms. The deadline is looked at only between calls of ready, so a ready that blocks
// can stretch the 30 seconds.
void waitUntil(const std::string& what, testsupport::ChildProcess& process, const std::function<bool()>& ready) {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!ready()) {
        if (!process.running())
            throw std::runtime_error(what + " ended: " + process.output().substr(0, 400) + process.errors().substr(0, 400));
        if (Clock::now() > deadline) throw std::runtime_error(what + " did not come up");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// An output stream does not create directories, so the parents are made first; a file already
// there is replaced.
void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The CPUs this process may run on, in order.
std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// Reads a taskset-style list: "8,10-11" sets CPUs 8, 10 and 11. A part that does not start with a
// number makes stoi throw.
cpu_set_t cpuSetOf(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::stringstream parts(list);
    for (std::string part; std::getline(parts, part, ',');) {
        auto dash = part.find('-');
        int first = std::stoi(part.substr(0, dash));
        int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    }
    return set;
}

}  // namespace

CpuLayout CpuLayout::fromEnvironment() {
    if (const char* configured = std::getenv("WENDGATE_BENCH_CPUS")) {
        std::stringstream parts(configured);
        CpuLayout layout;
        std::getline(parts, layout.client, ',');
        std::getline(parts, layout.game, ',');
        // Read without a separator, so the proxy keeps the rest of the text, commas included:
        // "8,9,10,11" gives it "10,11".
        std::getline(parts, layout.proxy);
        if (layout.client.empty() || layout.game.empty() || layout.proxy.empty())
            throw std::runtime_error("WENDGATE_BENCH_CPUS must be \"client,game,proxy\", e.g. \"8,9,10-11\"");
        return layout;
    }
    std::vector<int> cpus = allowedCpus();
    if (cpus.empty()) throw std::runtime_error("no CPU to run on");
    while (cpus.size() < 4) cpus.insert(cpus.begin(), cpus.front());
    // Counts from the end of the list, which by now has at least four entries because short lists
    // repeat their first CPU. CPUs 0 and 1 become 0,0,0,1: client and game share 0 and the proxy
    // gets "0,1".
    auto at = [&](std::size_t fromEnd) { return std::to_string(cpus[cpus.size() - fromEnd]); };
    // With a single CPU both places hold the same number, which is then listed once.
    std::string proxy = at(2) == at(1) ? at(1) : at(2) + "," + at(1);
    return CpuLayout{at(4), at(3), proxy};
}

std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream directories(path ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        std::string candidate = directory + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // An ordinary user's PATH often leaves out the system directories, where Debian puts nginx.
    for (const char* directory : {"/usr/sbin", "/sbin"}) {
        std::string candidate = std::string(directory) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// The old mask is read before the new one is set, so a failed pin throws with the thread's
// affinity unchanged. Threads and processes started from this thread while it is pinned inherit
// the new mask.
PinnedThread::PinnedThread(const std::string& cpus) {
    cpu_set_t previous;
    sched_getaffinity(0, sizeof previous, &previous);
    // Kept as plain bytes, so the header does not have to include sched.h for the mask's type.
    previous_.assign(reinterpret_cast<unsigned char*>(&previous), reinterpret_cast<unsigned char*>(&previous + 1));
    cpu_set_t wanted = cpuSetOf(cpus);
    if (sched_setaffinity(0, sizeof wanted, &wanted) != 0) throw std::runtime_error("cannot pin to CPUs " + cpus);
}

PinnedThread::~PinnedThread() {
    cpu_set_t previous;
    std::copy(previous_.begin(), previous_.end(), reinterpret_cast<unsigned char*>(&previous));
    // Process id 0 means the calling thread, so the object has to be destroyed on the thread that
    // made it.
    sched_setaffinity(0, sizeof previous, &previous);
}

StandInGameProcess::StandInGameProcess(const std::string& cpus) {
    process_ = std::make_unique<testsupport::ChildProcess>(pinned(cpus, {WENDGATE_BENCH_GAME}),
                                                           std::vector<testsupport::EnvSetting>{}, dir_.path());
    // The port is parsed only once a newline has arrived; before that the number could be cut
    // short.
    waitUntil("the stand-in game", *process_, [&] { return process_->output().find('\n') != std::string::npos; });
    // Skips the five characters before the number; stoi stops at the first character that is not a
    // digit.
    port_ = std::stoi(process_->output().substr(5));
}

WendgateProcess::WendgateProcess(const std::string& cpus, int gamePort) {
    // The scripts are copied before process-page.lua is written: a copy without an overwrite
    // option fails on a file that exists. Working on a copy also leaves the source tree untouched.
    std::filesystem::copy(std::string(WENDGATE_SOURCE_DIR) + "/scripts", work_.file("scripts"),
                          std::filesystem::copy_options::recursive);
    // The outer parentheses in the Lua code drop gsub's second result, the number of replacements,
    // so the script returns the text alone. The target is used as a Lua pattern, and both strings
    // land inside quotes, so neither may contain its own quote character.
    writeFile(work_.file("scripts/process-page.lua"),
              "return function(page)\n  return (page.text:gsub(\"" + std::string(rewriteTarget) + "\", '" +
                  std::string(rewriteResult) + "'))\nend\n");
    // A cache updated a moment ago by this version: no download is due.
    writeFile(work_.file("cache/data/last_update"),
              show(std::pair<std::string, UtcTime>{KoL::userAgent, std::chrono::system_clock::now()}));

    // Chosen before the launch, because the child learns its port from the environment.
    port_ = testsupport::unusedLoopbackPort();
    std::vector<testsupport::EnvSetting> environment{
        {"WENDGATE_PORT", std::to_string(port_)},
        {"WENDGATE_SERVER", "http://127.0.0.1:" + std::to_string(gamePort)},
        {"WENDGATE_DIRECTORY", data_.path()},
        {"WENDGATE_LAUNCH_BROWSER", "0"},
        {"WENDGATE_USE_PROXY_SERVER", std::nullopt},
    };
    auto offline = testsupport::offlineDataHosts();
    environment.insert(environment.end(), offline.begin(), offline.end());
    process_ = std::make_unique<testsupport::ChildProcess>(pinned(cpus, {WENDGATE_BINARY}), environment, work_.path());
    // An empty answer from fetchOnce fails the prefix test like a wrong status does, so both lead
    // to another try.
    waitUntil("wendgate", *process_, [&] { return fetchOnce(port_, "/wendgate-test").starts_with("HTTP/1.1 200"); });
}

std::size_t WendgateProcess::pageLoadRows() const {
    std::size_t rows = 0;
    std::error_code ignored;
    const std::string directory = data_.file("logs/raw");
    // Before the first log is written the directory may not exist, which counts as no rows.
    if (!std::filesystem::exists(directory, ignored)) return 0;
    // Adds up the rows of the databases found. Comparing the whole extension skips SQLite's side
    // files, such as "x.sqlite3-wal".
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().extension() == ".sqlite3") rows += pageLoadRowsOf(entry.path().string());
    return rows;
}

namespace {

constexpr const char* nginxModules = "/usr/lib/nginx/modules";

// Buffers the whole body, then rewrites it: the target may straddle two of
// the upstream's buffers.
std::string luaRewrite() {
    // The length header is cleared because the rewrite can change the body's size after the
    // headers have gone out. Chunks "ab" and "cd" are stored and replaced by nil; the call with
    // the end flag in ngx.arg[2] joins them to "abcd", rewrites that and sends it as one piece.
    return "    header_filter_by_lua_block { ngx.header.content_length = nil }\n"
           "    body_filter_by_lua_block {\n"
           "      local ctx = ngx.ctx\n"
           "      if ngx.arg[1] ~= \"\" then\n"
           "        ctx.parts = ctx.parts or {}\n"
           "        ctx.parts[#ctx.parts + 1] = ngx.arg[1]\n"
           "      end\n"
           "      if ngx.arg[2] then\n"
           "        ngx.arg[1] = (table.concat(ctx.parts or {}):gsub([[" +
           std::string(rewriteTarget) + "]], [[" + std::string(rewriteResult) +
           "]]))\n"
           "      else\n"
           "        ngx.arg[1] = nil\n"
           "      end\n"
           "    }\n";
}

}  // namespace

std::optional<std::string> NginxProcess::missing(bool withLua) {
    if (!findProgram("nginx")) return "nginx is not installed (Debian's nginx)";
    if (withLua && !std::filesystem::exists(std::string(nginxModules) + "/ngx_http_lua_module.so"))
        return "nginx's Lua module is not installed (Debian's libnginx-mod-http-lua)";
    return std::nullopt;
}

NginxProcess::NginxProcess(const std::string& cpus, int gamePort, bool withLua) {
    if (auto why = missing(withLua)) throw std::runtime_error(*why);
    port_ = testsupport::unusedLoopbackPort();
    const std::string prefix = prefix_.path();
    // load_module has to stand before the events block, and the Lua module needs the ndk module
    // loaded ahead of it.
    std::string modules;
    if (withLua)
        modules = "load_module " + std::string(nginxModules) + "/ndk_http_module.so;\nload_module " +
                  std::string(nginxModules) + "/ngx_http_lua_module.so;\n";
    // Without daemon and master, nginx stays one process, so the child's id is that of the process
    // doing the work. The temp paths lie under the prefix so that an ordinary user can write them.
    // Kept-alive upstream connections need HTTP/1.1 and an emptied Connection header, while
    // keepalive_timeout 0 closes the client's side after each answer.
    writeFile(prefix + "/nginx.conf",
              modules + "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + prefix +
                  "/nginx.pid;\nerror_log " + prefix + "/error.log warn;\nevents { worker_connections 1024; }\n"
                  "http {\n  access_log off;\n  client_body_temp_path " + prefix + "/body;\n  proxy_temp_path " +
                  prefix + "/proxy;\n  fastcgi_temp_path " + prefix + "/fastcgi;\n  uwsgi_temp_path " + prefix +
                  "/uwsgi;\n  scgi_temp_path " + prefix +
                  "/scgi;\n  upstream game { server 127.0.0.1:" + std::to_string(gamePort) +
                  "; keepalive 8; }\n  server {\n    listen 127.0.0.1:" + std::to_string(port_) +
                  ";\n    keepalive_timeout 0;\n    location / {\n      proxy_pass http://game;\n"
                  "      proxy_http_version 1.1;\n      proxy_set_header Connection \"\";\n    }\n" +
                  (withLua ? luaRewrite() : "") + "  }\n}\n");
    // The -e option sets the error log for the time before the configuration has been read. The
    // second findProgram can be dereferenced because missing has already found nginx.
    process_ = std::make_unique<testsupport::ChildProcess>(
        pinned(cpus, {*findProgram("nginx"), "-p", prefix, "-e", prefix + "/error.log", "-c", prefix + "/nginx.conf"}),
        std::vector<testsupport::EnvSetting>{}, prefix);
    waitUntil(withLua ? "nginx with Lua" : "nginx", *process_, [&] {
        // A child that has died is not probed; waitUntil then reports its end. A bare connection
        // is enough here, so the check sends no request on to the game.
        if (!process_->running()) return false;
        try {
            ::close(testsupport::connectToLoopback(port_));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    });
}

}  // namespace wendgate::bench
