// What the page pipeline adds to a page load as the browser sees it, side by
// side with nginx: the real wendgate binary in its own process, a stand-in
// game server in another that answers at once (a 23 KB page, an api.php
// status of a character in mid-run), a logged-in session, a new browser
// connection per load and a process-page.lua inserting a marker with
// string.gsub. In the same runs, interleaved load by load, the browser's
// direct fetch of the stand-in, nginx as a reverse proxy, and nginx with the
// same rewrite in a Lua body filter. Every process is pinned (CpuLayout).
// Then Wendgate and nginx + Lua each serve loads back to back on one
// session, and 16 sessions at once, which show a pause on the page path that
// taking turns hides. Afterwards each proxy serves a stretch of loads on its
// own while its CPU time, context switches and system calls are counted.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Bench.h"
#include "BenchProcesses.h"
#include "LoadModes.h"
#include "LocalServer.h"
#include "ProcessCounters.h"
#include "game/GamePages.h"

namespace wendgate::bench {
namespace {

constexpr int runs = 3;
constexpr int loadsPerRun = 1000;
constexpr int warmUpLoads = 200;
constexpr int countedLoads = 1000;
constexpr int backToBackLoads = 3000;
constexpr int sessionsAtOnce = 16;
constexpr auto atOnceDuration = std::chrono::seconds(4);
const std::string cookie = "PHPSESSID=0123456789abcdef0123456789abcdef";
const std::string pageEnd = "</body></html>";

struct Target {
    std::string name;
    int port = 0;
    bool untilClose = true;  // the proxies close after the answer; the stand-in keeps the connection
    std::string expected;
    pid_t pid = 0;  // 0: not counted
    std::vector<double> samples = {};

    double load(const std::string& session = cookie) const {
        return timedFetch(port, "/main.php", session, expected, untilClose);
    }
};

struct RunFigures {
    std::vector<double> p50, p99;  // per target, in the targets' order
};

std::string formatted(const char* format, double a, double b = 0, double c = 0, double d = 0) {
    char line[200];
    std::snprintf(line, sizeof line, format, a, b, c, d);
    return line;
}

double median(std::vector<double> values) { return quantile(values, 0.5); }

std::string spread(std::vector<double> values, const char* unit) {
    std::sort(values.begin(), values.end());
    std::string text;
    for (double value : values) text += formatted("%.3f ", value);
    return text + unit + formatted(" (spread %.3f)", values.back() - values.front());
}

// One run: every target loads the page in turn, the first of the turn
// changing from load to load.
RunFigures measureRun(std::vector<Target>& targets) {
    for (auto& target : targets) target.samples.clear();
    for (int i = 0; i < loadsPerRun; ++i)
        for (std::size_t k = 0; k < targets.size(); ++k) {
            Target& target = targets[(i + k) % targets.size()];
            target.samples.push_back(target.load());
        }
    RunFigures figures;
    for (auto& target : targets) {
        figures.p50.push_back(quantile(target.samples, 0.5));
        figures.p99.push_back(quantile(target.samples, 0.99));
    }
    return figures;
}

// Waits until Wendgate's log holds a row for every load so far; the time
// taken, or nothing when the rows did not come within a minute.
std::optional<double> waitForRows(const WendgateProcess& wendgate, std::size_t rows) {
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::seconds(60);
    while (wendgate.pageLoadRows() < rows) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return millisecondsBetween(start, std::chrono::steady_clock::now());
}

// The time the page worker spent on each of the last page jobs, from the
// end lines of its outermost step in the timing log (and its earlier part):
// what the one worker, which serves page jobs one at a time, is busy for.
std::vector<double> pageJobMilliseconds(const WendgateProcess& wendgate) {
    std::vector<double> times;
    for (const char* name : {"timing-log.old.txt", "timing-log.txt"}) {
        std::ifstream log(wendgate.workFile(name));
        for (std::string line; std::getline(log, line);) {
            if (line.find(" <] creating response for: ") == std::string::npos) continue;
            auto open = line.rfind('(');
            if (open != std::string::npos) times.push_back(std::atof(line.c_str() + open + 1));
        }
    }
    return times;
}

// Loads back to back on one session: Wendgate's p99 and mean against its
// own p50 show a periodic pause.
void backToBack(Report& report, const std::vector<Target*>& targets) {
    report.note(formatted("%.0f loads back to back on one session, each target alone:", backToBackLoads));
    for (Target* target : targets) {
        std::vector<double> samples = loadsBackToBack([&] { return target->load(); }, backToBackLoads);
        double p50 = quantile(samples, 0.5), p99 = quantile(samples, 0.99), average = mean(samples);
        const std::string name = target->name + " back to back";
        report.figure(name + " p50", p50, "ms");
        report.figure(name + " p90", quantile(samples, 0.9), "ms");
        report.figure(name + " p99", p99, "ms");
        report.figure(name + " mean", average, "ms");
        if (target->name != "Wendgate") continue;
        report.figure(name + " p99 / its p50", p99 / p50, "x", "<= 3");
        report.figure(name + " mean / its p50", average / p50, "x", "<= 1.5");
    }
}

// 16 sessions at once, each loading back to back on connections of its own.
// Returns the loads made on Wendgate.
std::size_t atOnce(Report& report, const std::vector<Target*>& targets, const CpuLayout& cpus,
                   const WendgateProcess& wendgate) {
    std::vector<std::string> cookies;
    for (int s = 0; s < sessionsAtOnce; ++s) cookies.push_back(sessionCookie(s));
    std::size_t wendgateLoads = 0;
    // Each session's first load reads its character's state: not counted.
    for (Target* target : targets)
        for (const auto& session : cookies)
            for (int i = 0; i < 5; ++i, wendgateLoads += target->name == "Wendgate") target->load(session);
    report.note(formatted("%.0f sessions at once (a connection and a cookie each, %.0f s), each target alone:",
                          sessionsAtOnce, std::chrono::duration<double>(atOnceDuration).count()));
    std::optional<double> luaPages, wendgatePages;
    for (Target* target : targets) {
        LoadsAtOnce loads = loadsAtOnce(target->port, cookies, target->expected, atOnceDuration, cpus.client);
        const std::string name = target->name + " 16 sessions at once";
        report.figure(name + ", pages per second", loads.pagesPerSecond, "pages/s");
        report.figure(name + ", p50", quantile(loads.samples, 0.5), "ms");
        report.figure(name + ", p99", quantile(loads.samples, 0.99), "ms");
        if (target->name == "Wendgate") {
            wendgateLoads += loads.samples.size();
            wendgatePages = loads.pagesPerSecond;
            // What its lines say of the page jobs (only the last of them
            // when its timing log was rotated meanwhile).
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::vector<double> jobs = pageJobMilliseconds(wendgate);
            if (jobs.size() > loads.samples.size()) jobs.erase(jobs.begin(), jobs.end() - loads.samples.size());
            if (!jobs.empty()) {
                double p50 = quantile(jobs, 0.5), average = mean(jobs);
                report.figure("Wendgate page job in the one page worker, p50", p50, "ms");
                report.figure("Wendgate page job in the one page worker, mean", average, "ms");
                report.figure("pages per second the one page worker allows (1 / mean page job)", 1000 / average,
                              "pages/s");
                report.figure("Wendgate's pages per second, share of what the one worker allows",
                              loads.pagesPerSecond * average / 1000, "x");
            }
        } else {
            luaPages = loads.pagesPerSecond;
        }
    }
    if (luaPages && wendgatePages)
        report.figure("16 sessions at once, pages per second Wendgate / nginx + Lua", *wendgatePages / *luaPages, "x",
                      ">= 0.15");
    return wendgateLoads;
}

void pipelineSideBySide(Report& report) {
    const CpuLayout cpus = CpuLayout::fromEnvironment();
    report.note("CPUs: client " + cpus.client + ", stand-in game " + cpus.game + ", proxy under test " + cpus.proxy);
    StandInGameProcess game(cpus.game);
    WendgateProcess wendgate(cpus.proxy, game.port());
    std::unique_ptr<NginxProcess> nginx, nginxLua;
    for (bool withLua : {false, true}) {
        const char* line = withLua ? "nginx + Lua" : "nginx";
        if (auto why = NginxProcess::missing(withLua)) {
            report.note(std::string(line) + ": skipped, " + *why);
            continue;
        }
        try {
            (withLua ? nginxLua : nginx) = std::make_unique<NginxProcess>(cpus.proxy, game.port(), withLua);
        } catch (const std::exception& e) {
            report.note(std::string(line) + ": skipped, " + e.what());
        }
    }

    PinnedThread client(cpus.client);
    std::vector<Target> targets;
    targets.push_back({"direct fetch", game.port(), false, pageEnd});
    targets.push_back({"Wendgate", wendgate.port(), true, std::string(rewriteResult), wendgate.pid()});
    if (nginx) targets.push_back({"nginx", nginx->port(), true, pageEnd, nginx->pid()});
    if (nginxLua) targets.push_back({"nginx + Lua", nginxLua->port(), true, std::string(rewriteResult), nginxLua->pid()});
    const std::size_t wendgateIndex = 1;
    const std::size_t luaIndex = nginxLua ? targets.size() - 1 : 0;  // 0: no nginx + Lua

    for (int i = 0; i < warmUpLoads; ++i)
        for (auto& target : targets) target.load();
    std::size_t wendgateLoads = warmUpLoads;

    std::vector<RunFigures> figures;
    for (int run = 0; run < runs; ++run) {
        figures.push_back(measureRun(targets));
        wendgateLoads += loadsPerRun;
        const RunFigures& f = figures.back();
        report.note(formatted("run %.0f of %.0f, %.0f loads each, interleaved:", run + 1, runs, loadsPerRun));
        for (std::size_t t = 0; t < targets.size(); ++t) {
            std::string line = "  " + targets[t].name;
            line.resize(16, ' ');
            line += formatted("p50 %7.3f ms  p99 %7.3f ms", f.p50[t], f.p99[t]);
            if (t > 0) line += formatted("  added p50 %7.3f ms  p99 %7.3f ms", f.p50[t] - f.p50[0], f.p99[t] - f.p99[0]);
            report.note(line);
        }
    }

    // The headline: the median over the runs, and each run's ratio.
    for (std::size_t t = 1; t < targets.size(); ++t) {
        std::vector<double> addedP50, addedP99;
        for (const auto& f : figures) {
            addedP50.push_back(f.p50[t] - f.p50[0]);
            addedP99.push_back(f.p99[t] - f.p99[0]);
        }
        report.figure(targets[t].name + " added latency p50", median(addedP50), "ms");
        report.figure(targets[t].name + " added latency p99", median(addedP99), "ms");
        report.note("  runs: p50 " + spread(addedP50, "ms") + "; p99 " + spread(addedP99, "ms"));
    }
    if (luaIndex) {
        std::vector<double> ratios;
        for (const auto& f : figures)
            ratios.push_back((f.p50[wendgateIndex] - f.p50[0]) / (f.p50[luaIndex] - f.p50[0]));
        report.figure("added p50 ratio Wendgate / nginx + Lua", median(ratios), "x", "<= 2");
        report.note("  runs: " + spread(ratios, "x"));
    } else {
        report.note("added p50 ratio Wendgate / nginx + Lua: skipped, no nginx + Lua");
    }

    std::vector<Target*> alone{&targets[wendgateIndex]};
    if (luaIndex) alone.push_back(&targets[luaIndex]);
    backToBack(report, alone);
    wendgateLoads += backToBackLoads;
    if (!waitForRows(wendgate, wendgateLoads)) report.note("Wendgate's rows did not land within a minute");
    wendgateLoads += atOnce(report, alone, cpus, wendgate);

    // What each proxy spends per page, on its own, the writes behind
    // Wendgate's answers included.
    if (!waitForRows(wendgate, wendgateLoads)) report.note("Wendgate's rows did not land within a minute");
    for (std::size_t t = 1; t < targets.size(); ++t) {
        CounterWindow window(targets[t].pid);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < countedLoads; ++i) targets[t].load();
        double loading = millisecondsBetween(start, std::chrono::steady_clock::now());
        if (t == wendgateIndex) {
            wendgateLoads += countedLoads;
            std::optional<double> behind = waitForRows(wendgate, wendgateLoads);
            if (behind) {
                // One load at a time: this is the page rate with its rows
                // written, not what the log writer could take (its own
                // benchmark hands it rows at once).
                report.figure("Wendgate pages answered and their rows landed per second, one session back to back",
                              countedLoads * 1000.0 / (loading + *behind), "pages/s");
                report.figure("Wendgate rows landed after the last answer", *behind, "ms");
            } else {
                report.note("Wendgate's rows did not land within a minute of the last answer");
            }
        }
        ProcessCounts counts = window.stop();
        const std::string& name = targets[t].name;
        report.figure(name + " CPU per page", counts.cpuMilliseconds / countedLoads, "ms",
                      t == wendgateIndex ? "<= 1.0 ms" : "");
        if (counts.systemCalls) report.figure(name + " system calls per page", *counts.systemCalls / countedLoads, "calls");
        if (counts.contextSwitches)
            report.figure(name + " context switches per page", *counts.contextSwitches / countedLoads, "switches",
                          t == wendgateIndex ? "< 8" : "");
        if (t == 1) report.note("  counted by " + counts.source + ", " + std::to_string(countedLoads) + " loads each");
    }

    if (const char* profile = std::getenv("WENDGATE_BENCH_PROFILE")) {
        CounterWindow window(wendgate.pid(), profile);
        for (int i = 0; i < countedLoads; ++i) targets[wendgateIndex].load();
        wendgateLoads += countedLoads;
        waitForRows(wendgate, wendgateLoads);
        report.note("profile of " + std::to_string(countedLoads) + " Wendgate loads: " + window.stop().source);
    }
}

WENDGATE_BENCHMARK("pipeline: side by side", pipelineSideBySide);

}  // namespace
}  // namespace wendgate::bench
