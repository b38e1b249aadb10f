#pragma once
// The program's entry: the command line, the platform set-up, the checks at
// start (settings and scripts), the server with the line that says where it
// listens, and the orderly stop on SIGINT and SIGTERM.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "proxy/OrderlyStop.h"
#include "proxy/ProxyServer.h"

namespace wendgate {

inline constexpr int defaultServerPort = 18481;
// How long a stop waits for the queued log lines and database work.
inline constexpr std::chrono::seconds stopDrainLimit{10};

// WENDGATE_PORT as a whole number from 0 to 65535; 18481 when unset. Fails
// with the read_e error when the value is no such number.
int serverPort();

// What the command line asks for: nothing to start the server, else the
// exit status once the usage (`--help`, or an unknown argument: on standard
// error, status 2) or the version (`--version`) is printed.
std::optional<int> answerCommandLine(const std::vector<std::string>& arguments);

// The one line that ends the start when "scripts/" (relative to the working
// directory) lacks the folder or any of the five scripts; nothing when all
// are there.
std::optional<std::string> missingScriptsProblem();

// The line printed once the port is bound: the address to open in the
// browser (with the port that was bound), the version, the game server (and
// the upstream proxy, when set) and the data folder.
std::string startLine(int port);

// The line printed when the port cannot be listened on: the port, why, and
// the setting to change.
std::string listenFailureLine(const ListenFailure& failure);

// What a stop waits for, known once the server has started.
class StopTargets {
public:
    void set(QueuesToDrain queues);
    // Drains the queues (at most `limit`); true when everything queued was
    // written (or nothing was set).
    bool drain(std::chrono::milliseconds limit);
    // Drains the queues, prints one line and returns the exit status: 0
    // when everything queued was written, else 1.
    int stop(int signal, std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    QueuesToDrain queues_;
};

// main's body once the platform is set up: the settings and scripts checks
// (a failure prints its line and returns 1), "Starting...", the server and
// its start line, then the accept loop. A port that cannot be listened on
// prints its line; any other failure "mainError: " and the failure, then
// "Done! (main finished)". Once the server has started, whatever ends it
// first writes the queued log lines and database work, as a stop signal
// does (at most stopDrainLimit; a line says so when that was not enough).
// Returns the exit status, 1, as the server only returns when it failed.
int programBody(const ServerParts& parts, StopTargets& stopTargets);

// The parts of the running server: the relaying handlers, the game
// server's connection manager, the data step and the browser launch.
ServerParts standardServerParts();

// The platform set-up, the stop-signal handling and programBody with the
// parts; then the process ends with programBody's status, as on a stop
// signal (endProcess: threads that still work never meet the static
// destructors).
[[noreturn]] void runProgram(const ServerParts& parts);

// What main runs: line-buffered standard output, the command line, then
// runProgram with the standard parts. Returns only the exit status of the
// command line's answer.
int programEntry(int argc, char** argv);

}  // namespace wendgate
