#pragma once
// The real wendgate program for end-to-end tests: started in a private
// working directory with a private data directory, the given game server,
// no browser launch, no data hosts and a port the system picks, and driven
// by curl.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "proxy/ProxyFixture.h"
#include "support/ChildProcess.h"
#include "support/DataHost.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace wendgate::proxytest {

// The tests' own scripts in `directory`/scripts: every page goes through
// the pipeline unchanged (the shipped ones are the player's to change).
inline void installFixtureScripts(const std::string& directory) {
    std::filesystem::create_directories(directory + "/scripts");
    std::filesystem::copy(WENDGATE_TEST_DATA_DIR "/scripts", directory + "/scripts",
                          std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
}

inline bool answersLiveness(int port) {
    try {
        return talk(port, "GET /wendgate-test HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").starts_with("HTTP/1.1 200 ");
    } catch (const std::exception&) {
        return false;  // nothing listens on the port yet
    }
}

// curl with the given options against the local port; the answer's head
// and body as received.
inline testsupport::ProcessResult curlAt(int port, const std::string& path, std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "120", "--noproxy", "*"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    return testsupport::runProcess(argv);
}

struct Listener {
    std::string localAddress;  // as /proc/net/tcp writes it: "0100007F:4A61"
    std::string inode;
};

// Every socket of the machine that listens on the port, IPv4 and IPv6.
inline std::vector<Listener> listenersOn(int port) {
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, ":%04X", port);
    std::vector<Listener> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && local.ends_with(portHex)) found.push_back({local, inode});
        }
    }
    return found;
}

inline std::optional<std::string> loopbackListenerInode(int port) {
    for (const auto& listener : listenersOn(port))
        if (listener.localAddress.starts_with("0100007F:")) return listener.inode;
    return std::nullopt;
}

// Whether the process holds the socket that listens on the port: with many
// tests at once, another program may have taken a port that was free.
inline bool holdsListener(pid_t pid, int port) {
    auto inode = loopbackListenerInode(port);
    if (!inode) return false;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable).string() == "socket:[" + *inode + "]")
            return true;
    }
    return false;
}

// The port named by the program's start line ("... open
// http://127.0.0.1:PORT/ in your browser ..."), once it is printed.
inline std::optional<int> announcedPort(const std::string& output) {
    const std::string marker = "open http://127.0.0.1:";
    auto at = output.find(marker);
    if (at == std::string::npos) return std::nullopt;
    auto end = output.find("/ in your browser", at);
    if (end == std::string::npos) return std::nullopt;
    return std::stoi(output.substr(at + marker.size(), end - at - marker.size()));
}

// What every start of the program in a test has: the data folder, no
// browser launch, a port the system picks, no upstream proxy and no data
// hosts (the start-up data update stays off the network unless a test names
// its hosts); then the given settings, which win.
inline std::vector<testsupport::EnvSetting> programEnvironment(const std::string& dataDirectory,
                                                              const std::vector<testsupport::EnvSetting>& settings) {
    std::vector<testsupport::EnvSetting> environment = {
        {"WENDGATE_DIRECTORY", dataDirectory},
        {"WENDGATE_LAUNCH_BROWSER", "0"},
        {"WENDGATE_PORT", "0"},
        {"WENDGATE_USE_PROXY_SERVER", std::nullopt},
    };
    auto offline = testsupport::offlineDataHosts();
    environment.insert(environment.end(), offline.begin(), offline.end());
    environment.insert(environment.end(), settings.begin(), settings.end());
    return environment;
}

class WendgateProcess {
public:
    // Starts the program on a port the system picks (WENDGATE_PORT=0) and
    // waits until it serves. The shipped scripts are installed in the
    // working directory unless it has a scripts/ folder.
    WendgateProcess(const std::string& serverUrl, const std::string& workingDirectory,
                    std::vector<testsupport::EnvSetting> extra = {}) {
        if (!std::filesystem::exists(workingDirectory + "/scripts")) installFixtureScripts(workingDirectory);
        extra.insert(extra.begin(), {"WENDGATE_SERVER", serverUrl});
        process = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{WENDGATE_BINARY},
                                                              programEnvironment(dataDir.path(), extra),
                                                              workingDirectory);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto announced = announcedPort(process->output())) {
                port = *announced;
                if (answersLiveness(port)) return;
            }
            if (!process->running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("wendgate did not start: " + process->output());
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    testsupport::ProcessResult curl(const std::string& path, std::vector<std::string> options = {}) const {
        return curlAt(port, path, std::move(options));
    }

    testsupport::TempDir dataDir;
    int port = 0;
    std::unique_ptr<testsupport::ChildProcess> process;
};

}  // namespace wendgate::proxytest
