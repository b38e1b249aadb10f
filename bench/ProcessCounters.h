#pragma once
// What a process spends over a stretch of the benchmark: CPU time, context
// switches and system calls of all its threads, those started meanwhile
// included. Counted with `perf stat` attached to the process where this
// machine allows it; otherwise the CPU time comes from /proc and the other
// two are unknown.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "support/ChildProcess.h"

namespace wendgate::bench {

struct ProcessCounts {
    double cpuMilliseconds = 0;
    std::optional<double> contextSwitches;
    std::optional<double> systemCalls;
    std::string source;  // how they were counted, or why some are missing
};

class CounterWindow {
public:
    // Starts counting; with `profile` set, `perf record` writes a call-graph
    // profile of the stretch there instead of counting switches and calls.
    explicit CounterWindow(pid_t pid, const std::string& profile = "");
    ~CounterWindow();
    CounterWindow(const CounterWindow&) = delete;
    CounterWindow& operator=(const CounterWindow&) = delete;

    // Ends the stretch.
    ProcessCounts stop();

private:
    pid_t pid_;
    double cpuAtStart_ = 0;
    std::string output_;
    std::string profile_;
    std::string perfMissing_;
    std::unique_ptr<testsupport::TempDir> files_;
    std::unique_ptr<testsupport::ChildProcess> perf_;
};

}  // namespace wendgate::bench
