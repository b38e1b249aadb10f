#include "ProcessCounters.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "BenchProcesses.h"
#include "support/Files.h"

namespace wendgate::bench {
namespace {

// User and system time of the whole process, exited threads included.
double procCpuMilliseconds(pid_t pid) {
    std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The name stands in parentheses and may itself contain spaces or parentheses, so fields are
    // counted from the last one.
    auto afterName = stat.rfind(')');
    if (afterName == std::string::npos) return 0;
    std::stringstream fields(stat.substr(afterName + 2));
    std::vector<std::string> values;
    for (std::string field; fields >> field;) values.push_back(field);
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    if (values.size() < 13) return 0;
    // values[0] is field 3 of the line, so field 14 is values[11]. With 100 ticks per second, 150
    // + 50 ticks give 2000 ms.
    double ticks = std::stod(values[11]) + std::stod(values[12]);
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The value of an event in `perf stat -x,` output, or nothing when it was
// not counted.
std::optional<double> perfValue(const std::string& output, const std::string& event) {
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::stringstream fields(line);
        std::string value, unit, name;
        std::getline(fields, value, ',');
        std::getline(fields, unit, ',');
        std::getline(fields, name, ',');
        // The name must match exactly, so comment lines and other events fall through to the next
        // line.
        if (name != event) continue;
        try {
            return std::stod(value);
        } catch (const std::exception&) {
            return std::nullopt;  // "<not counted>", "<not supported>"
        }
    }
    return std::nullopt;
}

}  // namespace

CounterWindow::CounterWindow(pid_t pid, const std::string& profile)
    : pid_(pid), profile_(profile.empty() ? "" : std::filesystem::absolute(profile).string()) {
    cpuAtStart_ = procCpuMilliseconds(pid);
    std::optional<std::string> perf = findProgram("perf");
    if (!perf) {
        perfMissing_ = "perf is not installed (Debian's linux-perf)";
        return;
    }
    files_ = std::make_unique<testsupport::TempDir>();
    output_ = files_->file("perf-stat.csv");
    // DWARF call graphs: a release build keeps no frame pointers.
    std::vector<std::string> argv =
        profile.empty()
            ? std::vector<std::string>{*perf, "stat", "-x", ",", "-e", "task-clock,context-switches,raw_syscalls:sys_enter",
                                       "-p", std::to_string(pid), "-o", output_}
            : std::vector<std::string>{*perf, "record", "--call-graph", "dwarf", "-q", "-p", std::to_string(pid), "-o",
                                       profile_};
    // WENDGATE_BENCH_PROFILE_EVENT: what the profile samples instead of
    // cycles ("sched:sched_switch" shows where the threads wait).
    if (const char* event = std::getenv("WENDGATE_BENCH_PROFILE_EVENT"); event && !profile.empty())
        argv.insert(argv.begin() + 2, {"-e", event});
    perf_ = std::make_unique<testsupport::ChildProcess>(argv, std::vector<testsupport::EnvSetting>{}, files_->path());
    // perf says nothing once it is attached; it takes well under this.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!perf_->running()) {
        perfMissing_ = "perf cannot count here: " + perf_->errors().substr(0, 300);
        perf_.reset();
    }
}

// Ends a perf still running when stop() was not called; after a completed stop() there is nothing
// left to do.
CounterWindow::~CounterWindow() {
    if (perf_ && perf_->running()) {
        perf_->sendSignal(SIGINT);
        perf_->waitForExit(std::chrono::seconds(30));
    }
}

ProcessCounts CounterWindow::stop() {
    ProcessCounts counts;
    counts.cpuMilliseconds = procCpuMilliseconds(pid_) - cpuAtStart_;
    counts.source = "/proc CPU time (" + perfMissing_ + ")";
    if (!perf_) return counts;
    // SIGINT makes perf finish and write its results, so the file may be read only after the wait.
    perf_->sendSignal(SIGINT);
    perf_->waitForExit(std::chrono::seconds(60));
    // A recording yields no counts: the CPU time stays the /proc difference, and switches and
    // calls stay empty.
    if (!profile_.empty()) {
        counts.source = "/proc CPU time; perf record profile in " + profile_;
        return counts;
    }
    std::string output = testsupport::readFile(output_);
    if (auto taskClock = perfValue(output, "task-clock")) {
        counts.cpuMilliseconds = *taskClock;
        counts.contextSwitches = perfValue(output, "context-switches");
        counts.systemCalls = perfValue(output, "raw_syscalls:sys_enter");
        counts.source = "perf stat";
    } else {
        counts.source = "/proc CPU time (perf stat counted nothing: " + output.substr(0, 300) + ")";
    }
    return counts;
}

}  // namespace wendgate::bench
