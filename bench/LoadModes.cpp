/*
 * Sends page loads to a proxy one after another on the calling thread, or from one thread per
 * cookie, and gathers the milliseconds each load took. Callers take quantiles or the mean of those
 * samples.
 */
#include "LoadModes.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "Bench.h"
#include "BenchProcesses.h"
#include "LocalServer.h"

namespace wendgate::bench {

std::string sessionCookie(int n) {
    char cookie[64];
    // Nine padded hex digits keep the cookies equally long and distinct: 10 ends in 00000000a.
    std::snprintf(cookie, sizeof cookie, "PHPSESSID=5e55104c0ffee0000000000%09x", static_cast<unsigned>(n));
    return cookie;
}

std::vector<double> loadsBackToBack(const std::function<double()>& load, int loads) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(loads));
    for (int i = 0; i < loads; ++i) samples.push_back(load());
    return samples;
}

LoadsAtOnce loadsAtOnce(int port, const std::vector<std::string>& cookies, const std::string& expected,
                        std::chrono::milliseconds duration, const std::string& clientCpus) {
    using Clock = std::chrono::steady_clock;
    // Each thread appends only to its own vector, so samples need no lock.
    std::vector<std::vector<double>> perSession(cookies.size());
    std::exception_ptr failure;
    std::mutex failureMutex;
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    Clock::time_point start;
    for (std::size_t s = 0; s < cookies.size(); ++s)
        clients.emplace_back([&, s] {
            PinnedThread pinned(clientCpus);
            while (!go.load()) std::this_thread::yield();
            // An exception leaving a thread would end the program, so the first is kept and
            // rethrown after the joins; the other sessions run on.
            try {
                while (Clock::now() - start < duration)
                    perSession[s].push_back(timedFetch(port, "/main.php", cookies[s], expected, true));
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
        });
    // Must be set before go: the threads read start only after seeing go true.
    start = Clock::now();
    go = true;
    for (auto& client : clients) client.join();
    // Loads begun just before the limit finish after it, so the rate divides by the time really
    // taken.
    double seconds = millisecondsBetween(start, Clock::now()) / 1000;
    if (failure) std::rethrow_exception(failure);
    LoadsAtOnce result;
    for (auto& samples : perSession) result.samples.insert(result.samples.end(), samples.begin(), samples.end());
    result.pagesPerSecond = static_cast<double>(result.samples.size()) / seconds;
    return result;
}

double mean(const std::vector<double>& samples) {
    if (samples.empty()) return 0;
    return std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
}

}  // namespace wendgate::bench
