#pragma once
// The benchmark program's registry and figures. Each benchmark is a function
// that measures one path and reports named figures; `make bench` runs them
// all (or those whose names contain the first argument) and prints one line
// per figure. Targets are printed beside the figures, never asserted.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace wendgate::bench {

class Report {
public:
    explicit Report(std::string benchmark) : benchmark_(std::move(benchmark)) {}
    // One figure, e.g. figure("added latency p50", 0.12, "ms", "< 0.2 ms").
    void figure(const std::string& name, double value, const std::string& unit, const std::string& target = "");
    void note(const std::string& text);

private:
    std::string benchmark_;
};

using BenchmarkFunction = std::function<void(Report&)>;

// Registers a benchmark at static initialisation; use WENDGATE_BENCHMARK.
struct Registration {
    Registration(const char* name, BenchmarkFunction run);
};

#define WENDGATE_BENCHMARK_CONCAT2(a, b) a##b
#define WENDGATE_BENCHMARK_CONCAT(a, b) WENDGATE_BENCHMARK_CONCAT2(a, b)
#define WENDGATE_BENCHMARK(name, function) \
    static const ::wendgate::bench::Registration WENDGATE_BENCHMARK_CONCAT(benchmark_, __LINE__)(name, function)

// The q-quantile (0..1) of the samples, nearest rank; the samples are sorted.
double quantile(std::vector<double>& samples, double q);

// Milliseconds between two steady-clock points.
double millisecondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b);

// The process's peak resident set so far, in MiB.
double peakResidentMiB();

}  // namespace wendgate::bench
