// Runs every registered benchmark, or those whose names contain argv[1].
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "Bench.h"

namespace wendgate::bench {
// A map, so benchmarks run in the order of their names.
std::map<std::string, BenchmarkFunction>& registry();
}

int main(int argc, char** argv) {
    using namespace wendgate::bench;
    // An empty filter is found in every name, so without an argument everything runs.
    std::string filter = argc > 1 ? argv[1] : "";
    int failures = 0;
    for (auto& [name, run] : registry()) {
        if (name.find(filter) == std::string::npos) continue;
        Report report(name);
        try {
            run(report);
        } catch (const std::exception& e) {
            // A benchmark that throws is counted and the next still runs; the exit status reports
            // it.
            std::printf("%s failed: %s\n", name.c_str(), e.what());
            ++failures;
        }
    }
    if (registry().empty()) std::printf("no benchmarks registered\n");
    return failures == 0 ? 0 : 1;
}
