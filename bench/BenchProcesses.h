#pragma once
// The processes of the side-by-side pipeline benchmark, each pinned to the
// CPUs it is given: the stand-in game server, Wendgate itself and nginx as a
// reverse proxy (plain, or with a Lua body filter doing the page rewrite).
// Each runs in a directory of its own and is killed when its object goes.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace wendgate::bench {

// The CPUs of the run, as taskset lists them ("3", "4-5"): the measuring
// client, the stand-in game, and the proxy under test (Wendgate or nginx).
struct CpuLayout {
    std::string client;
    std::string game;
    std::string proxy;

    // From WENDGATE_BENCH_CPUS ("client,game,proxy", e.g. "8,9,10-11"), or
    // the last four CPUs this process may use.
    static CpuLayout fromEnvironment();
};

// The program's path found along PATH, or nothing.
std::optional<std::string> findProgram(const std::string& name);

// Pins the calling thread to the CPUs until the object goes.
class PinnedThread {
public:
    explicit PinnedThread(const std::string& cpus);
    ~PinnedThread();
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

private:
    std::vector<unsigned char> previous_;
};

class StandInGameProcess {
public:
    explicit StandInGameProcess(const std::string& cpus);
    int port() const { return port_; }
    pid_t pid() const { return process_->pid(); }

private:
    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    int port_ = 0;
};

// The real binary with the shipped scripts, a process-page.lua doing the
// rewrite, a data cache that needs no download and no data hosts.
class WendgateProcess {
public:
    WendgateProcess(const std::string& cpus, int gamePort);
    int port() const { return port_; }
    pid_t pid() const { return process_->pid(); }
    // The page-load rows written so far.
    std::size_t pageLoadRows() const;
    std::string output() const { return process_->output(); }
    // A file of its working directory (where its text logs are).
    std::string workFile(const std::string& name) const { return work_.file(name); }

private:
    testsupport::TempDir work_, data_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    int port_ = 0;
};

// nginx proxying to the stand-in over kept-alive connections, one worker,
// closing each browser connection after its answer (as Wendgate does).
class NginxProcess {
public:
    // Why nginx cannot run here (with or without the Lua module), or nothing.
    static std::optional<std::string> missing(bool withLua);

    NginxProcess(const std::string& cpus, int gamePort, bool withLua);
    int port() const { return port_; }
    pid_t pid() const { return process_->pid(); }

private:
    testsupport::TempDir prefix_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    int port_ = 0;
};

}  // namespace wendgate::bench
