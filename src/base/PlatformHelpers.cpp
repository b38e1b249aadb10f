#include "base/PlatformHelpers.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "base/Exceptions.h"
#include "base/Threads.h"

extern char** environ;

namespace wendgate {

int platformInit(const std::function<int()>& body) {
    signal(SIGPIPE, SIG_IGN);
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
    std::filesystem::path resources = executable.parent_path() / ".." / "Resources";
    std::error_code ignored;
    // A missing directory leaves the working directory alone; a failed change throws before the
    // body runs.
    if (std::filesystem::is_directory(resources, ignored)) std::filesystem::current_path(resources);
    return body();
}

void launchBrowser(int port) {
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so rc, not errno, goes to strerror.
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    if (rc != 0) throw KoL::UserError("launchBrowser: cannot start xdg-open: " + std::string(std::strerror(rc)));
    // Nobody waits for the browser; reap the launcher so it leaves no zombie.
    KoL::forkThread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
}

void endProcess(int status) {
    std::fflush(stdout);
    std::_Exit(status);
}

void handleStopSignalsWith(std::function<int(int signal)> onStop) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    int rc = pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    if (rc != 0) throw KoL::UserError("handleStopSignalsWith: " + std::string(std::strerror(rc)));
    std::thread([stopSignals, onStop = std::move(onStop)] {
        int signal = 0;
        while (sigwait(&stopSignals, &signal) != 0) {
        }
        int status = 1;
        try {
            status = onStop(signal);
        } catch (...) {
            // The process ends all the same, as a failure.
        }
        endProcess(status);
    }).detach();
}

}  // namespace wendgate
