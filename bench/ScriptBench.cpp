// What a page pays for its scripts: one run of a pass-through script on the
// session's cached Lua state (every page, several times), one run on a
// fresh state (chat pages, and pages without loaded state), and building a
// fresh state alone (new state, libraries, host functions, a 20 KB script).

#include <chrono>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "Bench.h"
#include "scripting/ScriptEngine.h"
#include "support/ScriptSession.h"

namespace wendgate::bench {
namespace {

using Clock = std::chrono::steady_clock;

// About 23 KB of game-page-like HTML.
std::string gamePage() {
    const std::string row =
        "<tr><td class=small><a href=\"inv_use.php?pwd=0123abcd&which=3&whichitem=1234\">use</a> "
        "<b>Item name</b> (12)</td><td><img src=\"/images/itemimages/item.gif\" width=30 height=30></td></tr>\n";
    std::string page = "<html><head><title>Inventory</title></head><body><table>\n";
    while (page.size() < 23 * 1024 - 32) page += row;
    return page + "</table></body></html>";
}

// About 20 KB of Lua whose function passes the page through: helpers of
// the kind player scripts define, none of them called on this path.
std::string passThroughScript() {
    std::string source = "local helpers = {}\n";
    for (int i = 0; source.size() < 20 * 1024 - 64; ++i) {
        std::string n = std::to_string(i);
        source += "helpers[" + n + "] = function(text)\n  local count = 0\n  for word in text:gmatch(\"item" + n +
                  "\") do count = count + 1 end\n  return text:gsub(\"<b>\", \"<b data-" + n +
                  ">\"), count\nend\n";
    }
    return source + "return function(page) return page.text end\n";
}

struct Timings {
    std::vector<double> samples;
    void add(Clock::time_point start) { samples.push_back(millisecondsBetween(start, Clock::now()) * 1000.0); }
};

void report(Report& r, const std::string& name, Timings& t, const std::string& target = "") {
    r.figure(name + " p50", quantile(t.samples, 0.5), "us", target);
    r.figure(name + " p95", quantile(t.samples, 0.95), "us");
}

void check(const ScriptOutcome<ScriptResults>& outcome, const std::string& page) {
    if (!std::holds_alternative<ScriptResults>(outcome) || std::get<ScriptResults>(outcome) != ScriptResults{{page, "string"}})
        throw std::runtime_error("the pass-through script did not return the page");
}

void scriptEngine(Report& r) {
    testsupport::ScriptSession s;
    const std::string script = passThroughScript();
    s.writeScript("pass.lua", script);
    const std::string file = "scripts/pass.lua";
    const std::string page = gamePage();
    const KoL::NameValuePairs parameters = {
        {"path", "/inventory.php"}, {"query", "?which=3"}, {"raw_input_params", "[(\"which\",\"3\")]"},
        {"requestpath", "/inventory.php"}, {"requestquery", "?which=3"}};
    r.note("page " + std::to_string(page.size()) + " bytes, script " + std::to_string(script.size()) +
           " bytes");

    auto runs = [&](const std::string& level, int count) {
        Timings timings;
        for (int i = 0; i < count; ++i) {
            auto start = Clock::now();
            auto outcome = runLuaScript(level, file, s.ref, parameters, page);
            timings.add(start);
            check(outcome, page);
            s.discardLogs();
        }
        return timings;
    };
    runs("process", 1);  // builds the cached state
    Timings cached = runs("process", 5000);
    report(r, "run on a cached state", cached, "< 100 us");
    Timings fresh = runs("whenever", 300);
    report(r, "run on a fresh state", fresh);

    Timings setup;
    for (int i = 0; i < 300; ++i) {
        auto start = Clock::now();
        auto state = setupLuaInstance(s.ref, file, "process");
        setup.add(start);
        if (!std::holds_alternative<lua::OwnedState>(state)) throw std::runtime_error("set-up failed");
        s.discardLogs();
    }
    report(r, "build a fresh state", setup);
}

}  // namespace

WENDGATE_BENCHMARK("script engine", scriptEngine);

}  // namespace wendgate::bench
