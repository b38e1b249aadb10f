#pragma once
// What the benchmarks of the local server share: a browser's timed fetch
// over a new loopback connection, and the local server started on a free
// port in a working directory of its own.

#include <filesystem>
#include <string>

#include "proxy/ProxyServer.h"
#include "support/TempDir.h"

namespace wendgate::bench {

// Milliseconds from connecting to the whole answer, which must hold
// `expected`: until the close (the local server's answers end with their
// connection) or, for the stand-in game, to the end its Content-Length gives.
double timedFetch(int port, const std::string& pathAndQuery, const std::string& cookie, const std::string& expected,
                  bool untilClose);

// The local server with the given parts, accepting on a free port, with the
// working directory (text logs, scripts) set to `workDir` until it goes.
class RunningLocalServer {
public:
    RunningLocalServer(const ServerParts& parts, const testsupport::TempDir& workDir);
    ~RunningLocalServer();
    RunningLocalServer(const RunningLocalServer&) = delete;
    RunningLocalServer& operator=(const RunningLocalServer&) = delete;

    int port() const { return started_.port; }

private:
    void stop();

    std::filesystem::path previousDirectory_;
    StartedServer started_;
};

}  // namespace wendgate::bench
