#pragma once
// Two ways of loading a proxy besides taking turns with other targets: page
// loads back to back on one session, each begun as the one before ends, and
// many sessions at once, each with a browser connection of its own. A
// program that pauses on its page path shows it only under these: taking
// turns lets it rest between its loads.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace wendgate::bench {

// The session cookie of the n-th of many sessions (each a character of its
// own at the stand-in game).
std::string sessionCookie(int n);

// The milliseconds of each of `loads` loads, one begun as the last ends.
std::vector<double> loadsBackToBack(const std::function<double()>& load, int loads);

struct LoadsAtOnce {
    std::vector<double> samples;  // milliseconds of every load, all sessions
    double pagesPerSecond = 0;
};

// One client thread per cookie, each pinned to `clientCpus`, loading the
// page on a new connection as soon as its last load ended, for `duration`.
LoadsAtOnce loadsAtOnce(int port, const std::vector<std::string>& cookies, const std::string& expected,
                        std::chrono::milliseconds duration, const std::string& clientCpus);

double mean(const std::vector<double>& samples);

}  // namespace wendgate::bench
