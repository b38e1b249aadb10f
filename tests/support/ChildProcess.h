#pragma once
// A program run in the background for a test, with its own environment and
// working directory; what it prints is kept in files the test can read
// while it runs. The destructor kills it when it still runs.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/TempDir.h"

namespace testsupport {

// A variable to set, or (without a value) to remove, in the child's
// environment; the rest is the test's own.
struct EnvSetting {
    std::string name;
    std::optional<std::string> value;
};

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<EnvSetting>& environment,
                 const std::string& workingDirectory);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void sendSignal(int signal) const;
    // The exit status (128 + the signal when a signal ended it), or nothing
    // when it still runs after the limit.
    std::optional<int> waitForExit(std::chrono::seconds limit = std::chrono::seconds(60));
    bool running();

    std::string output() const;  // standard output so far
    std::string errors() const;  // standard error so far
    bool waitForOutput(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60)) const;

private:
    TempDir files_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace testsupport
