/*
 * Takes the program from its command line to its exit status. Arguments are answered at once,
 * without starting anything; with none, the stop-signal handler is installed first, then settings
 * and scripts are checked, the server is started and connections are accepted. The signal handler
 * and the main body share one StopTargets: the queues are stored in it when the server is ready,
 * so that a signal as well as a failure can wait for queued work before the process ends.
 */
#include "proxy/ProgramEntry.h"

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/PlatformHelpers.h"
#include "base/Util.h"
#include "gamedata/DataFileUpdate.h"
#include "kol/ConnectionManager.h"
#include "proxy/ChatHandler.h"
#include "proxy/RequestHandler.h"
#include "proxy/RequestValues.h"
#include "proxy/Settings.h"
#include "scripting/ScriptRunners.h"

namespace wendgate {
namespace {

std::string signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "signal " + std::to_string(signal);
    }
}

}  // namespace

// Throws when the variable is set but gives no usable port. programBody calls this inside its try
// block, so the failure ends as a "mainError" line and status 1, with no server started.
int serverPort() {
    auto configured = KoL::getEnvVar("WENDGATE_PORT");
    if (!configured) return defaultServerPort;
    if (auto port = portNumberOf(*configured)) return *port;
    // The reader's own failure for a text that is no number at all.
    int number = KoL::read_e<int>(*configured);
    throw KoL::UserError("port out of range: " + std::to_string(number));
}

// An empty result means that the server should start; a number is the exit status to end with, 0
// for an answered question and 2 for an argument not known.
std::optional<int> answerCommandLine(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    if (arguments.size() == 1 && arguments[0] == "--help") {
        KoL::printText(usageText());
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        KoL::printLine("wendgate " + std::string(KoL::versionString));
        return 0;
    }
    // A known option gets this far only with something after it, as it was answered above when
    // alone, so arguments[1] exists. "--help x" names "x", and "x --help" names "x" too.
    std::string unknown = arguments[0] == "--help" || arguments[0] == "--version" ? arguments[1] : arguments[0];
    KoL::printErrorLine("wendgate: unknown argument " + quoteText(unknown));
    std::fputs(usageText().c_str(), stderr);
    return 2;
}

// The paths are relative, so the result depends on the working directory at the time of the call.
// The error_code overloads keep a failed lookup from throwing: a folder or script that cannot be
// examined is reported as missing.
std::optional<std::string> missingScriptsProblem() {
    std::error_code ignored;
    auto here = std::filesystem::current_path(ignored).string();
    const std::string advice = ": start Wendgate in the folder that holds its scripts/ folder (make run does).";
    if (!std::filesystem::is_directory("scripts", ignored)) return "No scripts/ folder in " + here + advice;
    std::string missing;
    for (const std::string& script : pipelineScriptFiles()) {
        if (std::filesystem::is_regular_file(script, ignored)) continue;
        missing += (missing.empty() ? "" : ", ") + script;
    }
    if (missing.empty()) return std::nullopt;
    return "Missing " + missing + " in " + here + advice;
}

std::string startLine(int port) {
    std::string server = gameServerBaseUrl();
    if (auto proxy = KoL::getEnvVar("WENDGATE_USE_PROXY_SERVER")) server += " through the proxy " + *proxy;
    return "Wendgate " + std::string(KoL::versionString) + ": open http://127.0.0.1:" + std::to_string(port) +
           "/ in your browser (game server " + server + ", data folder " + KoL::dataDirectory() + ")";
}

std::string listenFailureLine(const ListenFailure& failure) {
    std::string port = std::to_string(failure.port());
    if (failure.portInUse())
        return "Port " + port + " is in use (" + failure.what() +
               "): stop the program that holds it (another Wendgate?) or set WENDGATE_PORT to a free port.";
    return "Cannot listen on port " + port + " (" + failure.what() + "): set WENDGATE_PORT to another port.";
}

void StopTargets::set(QueuesToDrain queues) {
    std::lock_guard lock(mutex_);
    queues_ = std::move(queues);
}

bool StopTargets::drain(std::chrono::milliseconds limit) {
    QueuesToDrain queues;
    {
        // The lock covers the copy alone. Draining can take as long as the limit, and a caller of
        // set() would be blocked all that time if the lock were held.
        std::lock_guard lock(mutex_);
        queues = queues_;
    }
    return drainQueues(queues, limit);
}

namespace {

// Whole seconds only, cut off rather than rounded: a limit of 2500 ms reads as "2 s".
std::string notWrittenAfter(std::chrono::milliseconds limit) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return " after waiting " + std::to_string(seconds) + " s: some queued log lines or database work were not written.";
}

}  // namespace

int StopTargets::stop(int signal, std::chrono::milliseconds limit) {
    if (drain(limit)) {
        KoL::printLine("Stopped on " + signalName(signal) + ": the queued log lines and database work are written.");
        return 0;
    }
    KoL::printLine("Stopped on " + signalName(signal) + notWrittenAfter(limit));
    return 1;
}

// Each path out of here returns 1, even when acceptConnections simply returns: a server that ends
// by itself counts as a failure. Status 0 for a stop comes from StopTargets::stop.
int programBody(const ServerParts& parts, StopTargets& stopTargets) {
    // Both checks run before the loop starts, but just the first problem found is printed, with
    // settings ahead of scripts.
    for (auto problem : {settingsProblem(), missingScriptsProblem()}) {
        if (!problem) continue;
        KoL::printLine(*problem);
        return 1;
    }
    KoL::printLine("Starting...");
    bool started = false;
    try {
        // The start line comes before anything the data thread prints.
        StartedServer server = startProxyServer(parts, serverPort(), [&](const StartedServer& ready) {
            // Stored before the first connection is accepted below, so a stop during any request
            // finds the queues to wait for. The flag set next tells the end of this function that
            // there is something to drain.
            stopTargets.set(QueuesToDrain{ready.connectionInputs.logWriterChannel,
                                          {ready.tables.logDatabaseTable, ready.tables.stateDatabaseTable}});
            started = true;
            KoL::printLine(startLine(ready.port));
        });
        acceptConnections(server);
    } catch (const ListenFailure& failure) {
        KoL::printLine(listenFailureLine(failure));
        return 1;
    } catch (...) {
        KoL::printLine("mainError: " + KoL::failureText(std::current_exception()));
    }
    // The pages answered so far have their rows and lines queued: a failure
    // must not lose them any more than a stop signal does.
    if (started && !stopTargets.drain(stopDrainLimit)) KoL::printLine("Ending" + notWrittenAfter(stopDrainLimit));
    KoL::printLine("Done! (main finished)");
    return 1;
}

ServerParts standardServerParts() {
    ServerParts parts;
    parts.requestHandler = pageRequestHandler([] { updateDataFiles(); });
    parts.chatHandler = chatHandler;
    parts.connectionManager = [](const std::string& server) { return KoL::connectionManager(server); };
    parts.updateDataFiles = [] { updateDataFiles(); };
    parts.launchBrowser = launchBrowser;
    return parts;
}

void runProgram(const ServerParts& parts) {
    // Stays 1 when platformInit throws, so a failed start is never reported as success.
    int status = 1;
    try {
        status = platformInit([&] {
            // Before any thread starts, so that only the handler's thread
            // gets the signals.
            auto stopTargets = std::make_shared<StopTargets>();
            // The handler holds its own share of the targets, as its thread may still be using
            // them when programBody has returned.
            handleStopSignalsWith([stopTargets](int signal) { return stopTargets->stop(signal, stopDrainLimit); });
            return programBody(parts, *stopTargets);
        });
    } catch (...) {
        KoL::printLine("mainError: " + KoL::failureText(std::current_exception()));
    }
    endProcess(status);
}

int programEntry(int argc, char** argv) {
    // Line buffering sends each finished line out at once even when stdout is a pipe or a file,
    // where it would otherwise sit in a full buffer. It has to be set before anything is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    if (auto status = answerCommandLine(std::vector<std::string>(argv + 1, argv + argc))) return *status;
    runProgram(standardServerParts());
}

}  // namespace wendgate
