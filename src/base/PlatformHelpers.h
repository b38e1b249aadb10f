#pragma once
// The few operations that depend on the operating system: the process
// set-up around the whole program, the browser launch and the platform name.

#include <functional>
#include <string_view>

namespace wendgate {

// Named in the User-Agent sent to the game server.
inline constexpr std::string_view platformName = "linux";

// Ignores the broken-pipe signal (a browser closing early must not end the
// process), makes "<executable's directory>/../Resources" the working
// directory when that directory exists (an installed layout), then runs the
// body and returns its result.
int platformInit(const std::function<int()>& body);

// Opens the local server's start page on the given port in the user's
// browser with xdg-open, started directly (no shell) and not waited for.
// Fails when xdg-open cannot be started.
void launchBrowser(int port);

// Ends the process with the status once standard output is flushed,
// without running the static destructors: other threads may still be at
// work, and must not find the objects they use destroyed under them.
[[noreturn]] void endProcess(int status);

// Hands the stop signals (SIGINT, that is Ctrl-C, and SIGTERM) to a thread
// of its own, which runs onStop with the signal and then ends the process
// (endProcess) with the status onStop returns. Call it before any other thread starts:
// threads inherit the blocked signals, so no other thread is ever stopped
// by them.
void handleStopSignalsWith(std::function<int(int signal)> onStop);

}  // namespace wendgate
