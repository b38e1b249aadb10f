#include "scripting/ScriptEngine.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/FileReading.h"
#include "base/TextLog.h"
#include "base/WatchedSteps.h"
#include "base/Util.h"
#include "lua/HostFunctions.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"
#include "lua/StateLimits.h"
#include "scripting/BoundContext.h"
#include "scripting/CachedLuaState.h"
#include "scripting/HostFunctionEntry.h"
#include "scripting/HostFunctionRegistration.h"
#include "scripting/LuaErrorReport.h"
#include "scripting/ScriptCall.h"
#include "scripting/ScriptLimitSettings.h"

namespace wendgate {
namespace {

using namespace lua;

// Records the traceback of every error raised under a protected call that
// names it as handler, and passes the error value on unchanged.
constexpr const char* tracebackHandlerSource =
    "local dtb = debug.traceback; return function(e) wendgate_debug_traceback = dtb(\"\", 2) return e end";

void registerDebugPrint(LuaStateHandle state, const KoL::RefType& ref) {
    typed<void(std::string)>("wendgate_debug_print", [](const KoL::RefType& context, std::string message) {
        luaTimedLog(context, "wendgate_debug_print: " + message, [] {});
    }).install(state, BoundContext(ref), "wendgate_debug_print");
}

// A session without a cache is an internal error, not a script failure, so it is raised past the
// caller's ScriptOutcome handling.
const KoL::LuaInstanceCache& luaInstanceCacheOf(const KoL::RefType& ref) {
    const auto& cache = KoL::sessionDataOf(ref).luaInstanceCache;
    if (!cache) throw KoL::InternalError("No Lua state cache in this session");
    return cache;
}

// What every step of one run of a script needs.
struct ScriptRun {
    const std::string& level;
    const std::string& scriptFile;
    const KoL::RefType& ref;
    double cpuSeconds;
};

// A step that could not be stopped is given up (WatchedSteps.h): when it is
// the innermost one, its callers get the error of a run its limit stopped,
// and the console says so once. A step around it (a script whose page load
// ran this one) is given up with it and leaves what the load came to.
void settleGivenUpStep(const ScriptRun& run, bool loading, KoL::TakeOver& takeOver) {
    if (takeOver.outcome.has_value()) return;
    KoL::printLine(run.scriptFile + " could not be stopped at its CPU limit (it is inside a C function or a "
                   "finaliser): its run and its Lua state are left behind, and the CPU it takes comes back only "
                   "with a restart of Wendgate");
    std::string error = cpuLimitStopMessage(run.cpuSeconds);
    std::string code = loading ? "loading code" : "code";
    std::string how = loading ? "stopped with an error while it was loaded" : "stopped with an error";
    takeOver.outcome = ScriptFailure{"error running " + code + " (" + run.scriptFile + "):\n" + error, "",
                                     failureSummary(run.scriptFile, how, error)};
}

ScriptOutcome<OwnedState> setUp(const ScriptRun& run) {
    KoL::WatchedStep step(run.cpuSeconds, [&run](KoL::TakeOver& takeOver) { settleGivenUpStep(run, true, takeOver); });
    return setupLuaInstance(run.ref, run.scriptFile, run.level);
}

// Whether a run that failed was cut off by a limit of its state, in the
// middle of whatever it was doing.
bool cutOff(const ScriptOutcome<ScriptResults>& outcome, LuaStateHandle state) {
    // Both tests are needed: an ordinary script error comes with no limit, and its state stays
    // cached for the next run.
    return std::holds_alternative<ScriptFailure>(outcome) && latestRunLimit(state) != RunLimit::None;
}

ScriptOutcome<ScriptResults> runFresh(const ScriptRun& run, const KoL::NameValuePairs& parameters,
                                      const std::string& pageText) {
    auto setup = setUp(run);
    if (auto* failure = std::get_if<ScriptFailure>(&setup)) return std::move(*failure);
    OwnedState state = std::move(std::get<OwnedState>(setup));
    // Closing runs the script's finalisers: it is part of the step.
    KoL::WatchedStep step(run.cpuSeconds, [&run](KoL::TakeOver& takeOver) { settleGivenUpStep(run, false, takeOver); });
    ScriptOutcome<ScriptResults> outcome;
    try {
        outcome = run_lua_code(run.ref, run.scriptFile, parameters, pageText, state.get());
    } catch (...) {
        state.reset();
        throw;
    }
    logTimeInterval(run.ref, "close lua", [&] { state.reset(); });
    return outcome;
}

// Takes the cached state out of the map, unless another took its place.
void forget(const KoL::LuaInstanceCache& cache, const KoL::LuaInstanceKey& key,
            const std::shared_ptr<KoL::CachedLuaState>& cached) {
    cache->update([&](KoL::LuaInstanceMap& map) {
        auto found = map.find(key);
        if (found != map.end() && found->second == cached) map.erase(found);
    });
}

ScriptOutcome<ScriptResults> runCached(const ScriptRun& run, const KoL::NameValuePairs& parameters,
                                       const std::string& pageText) {
    const auto& cache = luaInstanceCacheOf(run.ref);
    const KoL::LuaInstanceKey key{run.scriptFile, run.level};
    for (;;) {
        std::shared_ptr<KoL::CachedLuaState> cached = cache->update([&](KoL::LuaInstanceMap& map) {
            auto found = map.find(key);
            return found == map.end() ? nullptr : found->second;
        });
        if (!cached) {
            auto setup = setUp(run);
            if (auto* failure = std::get_if<ScriptFailure>(&setup)) return std::move(*failure);
            auto made = std::make_shared<KoL::CachedLuaState>(std::move(std::get<OwnedState>(setup)));
            // Two runs that missed at once both built a state: the first one
            // entered serves both, the other is closed unused.
            cached = cache->update([&](KoL::LuaInstanceMap& map) {
                auto& entry = map[key];
                if (!entry) entry = made;
                return entry;
            });
        }
        bool dropped = false;
        auto outcome = cached->cell.with([&](OwnedState& state) -> std::optional<ScriptOutcome<ScriptResults>> {
            // A run that waited for this state while it was dropped looks again.
            if (!state.get()) return std::nullopt;
            // Given up, the state stays with its thread: the runs waiting for
            // it get an empty cell and look again, and later runs build anew.
            KoL::WatchedStep step(run.cpuSeconds, [&](KoL::TakeOver& takeOver) {
                settleGivenUpStep(run, false, takeOver);
                forget(cache, key, cached);
                cached->cell.tryPut(OwnedState());
            });
            auto outcome = run_lua_code(run.ref, run.scriptFile, parameters, pageText, state.get());
            if (cutOff(outcome, state.get())) {
                // Closed now: it may hold half-done work, and all the memory
                // it was allowed.
                logTimeInterval(run.ref, "close lua", [&] { state.reset(); });
                dropped = true;
            }
            return outcome;
        });
        if (dropped) forget(cache, key, cached);
        if (outcome) return std::move(*outcome);
    }
}

}  // namespace

ScriptOutcome<ScriptResults> runLuaScript(const std::string& level, const std::string& scriptFile,
                                          const KoL::RefType& ref, const KoL::NameValuePairs& parameters,
                                          const std::string& pageText) {
    ScriptRun run{level, scriptFile, ref, scriptCpuSecondsSetting()};
    if (level == "whenever" || !KoL::getRefStateLoaded(ref)) return runFresh(run, parameters, pageText);
    return runCached(run, parameters, pageText);
}

ScriptOutcome<OwnedState> setupLuaInstance(const KoL::RefType& ref, const std::string& scriptFile,
                                           const std::string& level) {
    return logTimeInterval(ref, "setup lua instance: " + scriptFile + "|" + level, [&]() -> ScriptOutcome<OwnedState> {
        OwnedState state;
        int loadStatus = logTimeInterval(ref, "setup lua: " + scriptFile, [&] {
            std::string source = readWholeFile(scriptFile);
            state = OwnedState(newState(scriptLimitSettings()));
            openStandardLibraries(state.get());
            registerHostFunctions(ref, level, state.get());
            registerDebugPrint(state.get(), ref);
            loadString(state.get(), tracebackHandlerSource);
            protectedCall(state.get(), 0, 1, 0);
            // Named as Lua's own tools name a file, so that messages and
            // tracebacks read "process-page.lua:3:".
            return loadChunk(state.get(), source, "@" + scriptName(scriptFile));
        });
        LuaStateHandle L = state.get();
        if (loadStatus != 0) {
            KoL::printLine("luaload error!");
            KoL::printLine("luaload error, top = " + std::to_string(getTop(L)));
            std::string message = toStringAt(L, -1);
            KoL::printLine("luaload error: " + message);
            return ScriptFailure{
                "error " + std::to_string(loadStatus) + " loading code (" + scriptFile + "):\n" + message, "",
                failureSummary(scriptFile, "could not be loaded", message)};
        }
        int callStatus = logTimeInterval(ref, "do lua loading code: " + scriptFile,
                                         [&] { return protectedCall(L, 0, multipleResults, 1); });
        if (callStatus == 0) {
            if (getTop(L) == 1) pushNil(L);  // the code returned nothing: the handler stays
            rawSetGlobal(L, storedFunctionGlobal);
            return state;
        }
        ScriptFailure failure = reportLuaError(L, "lua error", "traceback: ");
        failure.summary = failureSummary(scriptFile, "stopped with an error while it was loaded", failure.message);
        failure.message = "error running loading code (" + scriptFile + "):\n" + failure.message;
        return failure;
    });
}

}  // namespace wendgate
