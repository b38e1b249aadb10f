/*
 * Collects benchmark functions by name as static objects register them, prints their figures and
 * notes to stdout as they come, and does small sums on samples, times and memory.
 */
#include "Bench.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

namespace wendgate::bench {

std::map<std::string, BenchmarkFunction>& registry() {
    // Built on the first call, so a Registration in another source file can run before this file's
    // own statics are set up.
    static std::map<std::string, BenchmarkFunction> benchmarks;
    return benchmarks;
}

// A name already taken keeps its first function, since emplace does not overwrite.
Registration::Registration(const char* name, BenchmarkFunction run) { registry().emplace(name, std::move(run)); }

void Report::figure(const std::string& name, double value, const std::string& unit, const std::string& target) {
    std::printf("%-28s %-44s %12.4f %-6s%s%s\n", benchmark_.c_str(), name.c_str(), value, unit.c_str(),
                target.empty() ? "" : "  target: ", target.c_str());
    std::fflush(stdout);
}

void Report::note(const std::string& text) {
    std::printf("%-28s %s\n", benchmark_.c_str(), text.c_str());
    std::fflush(stdout);
}

double quantile(std::vector<double>& samples, double q) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    // Ten samples with q = 0.5 give rank 5, index 4; q = 0 gives rank 0, which the clamp lifts to
    // 1.
    auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

double millisecondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

}  // namespace wendgate::bench
