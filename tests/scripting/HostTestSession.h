#pragma once
// A request of a loaded session for the host functions' tests: a private
// working directory with a "scripts" folder (ScriptSession), a character
// status, state cell and state database (StateSession), and stand-ins for
// the game behind the fetch functions. The page fetcher records every load
// and answers on a thread of its own, as the page pipeline's does; the
// server and raw fetchers answer at once. `game` decides every answer.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/UtilTypes.h"
#include "base/Waiter.h"
#include "kol/Command.h"
#include "lua/LuaTestState.h"
#include "scripting/HostFunctionRegistration.h"
#include "support/ScriptSession.h"
#include "support/StateSession.h"

namespace wendgate::testing {

struct RecordedLoad {
    std::string uri;
    KoL::OptFormParameters parameters;
};

class HostTestSession {
public:
    HostTestSession() {
        state.holdState(state.currentKey(), initialMaps);
        ref = state.ref;
        ref.logStuff = scripts.ref.logStuff;
        KoL::ProcessingRefStuff& fetchers = *ref.processingStuff;
        fetchers.pageFetcher = [this](const KoL::RefType&, const KoL::Uri& uri, const KoL::OptFormParameters& form) {
            return startLoad(uri, form);
        };
        auto server = [this](const KoL::Uri& uri, const KoL::OptFormParameters& form) {
            RecordedLoad load{uri.toString(), form};
            record(serverLoads_, load);
            KoL::PageFetchResult page = game(load);
            return KoL::readyWaiter(KoL::FetchResultType{page.pageText, page.pageUri, {}});
        };
        fetchers.serverFetcher = [server](const KoL::RefType&, const KoL::Uri& uri,
                                          const KoL::OptFormParameters& form, bool) { return server(uri, form); };
        fetchers.rawFetcher = [server](const KoL::RefType&, const KoL::Uri& uri, const KoL::OptFormParameters& form) {
            return server(uri, form);
        };
    }
    ~HostTestSession() {
        for (auto& thread : threads_) thread.join();
    }
    HostTestSession(const HostTestSession&) = delete;
    HostTestSession& operator=(const HostTestSession&) = delete;

    testsupport::ScriptSession scripts;
    testsupport::StateSession state;
    KoL::StateMaps initialMaps{{}, {{"character", "Tester"}, {"pwd", "0123abcd"}}, {{"c", "1"}}, {}, {{"d", "1"}}};
    KoL::RefType ref;

    // The answer to a load: by default the page "page of URI" at that URI.
    std::function<KoL::PageFetchResult(const RecordedLoad&)> game = [](const RecordedLoad& load) {
        return KoL::PageFetchResult{false, "page of " + load.uri, KoL::mkUri(load.uri)};
    };
    // When set, the page fetcher answers no load before that many loads
    // have been started (or a minute has passed).
    std::size_t answerOnceStarted = 0;

    std::vector<RecordedLoad> pageLoads() const { return copy(pageLoads_); }
    std::vector<RecordedLoad> serverLoads() const { return copy(serverLoads_); }

    KoL::StateMaps maps() { return state.session().stateCell->read()->second; }
    // The lines of "lua-log.txt" written since the last call.
    std::vector<std::string> luaLog() {
        auto lines = scripts.logLines("lua-log.txt");
        std::vector<std::string> fresh(lines.begin() + static_cast<long>(std::min(luaLogSeen_, lines.size())),
                                       lines.end());
        luaLogSeen_ = lines.size();
        return fresh;
    }

private:
    KoL::Waiter<KoL::PageFetchResult> startLoad(const KoL::Uri& uri, const KoL::OptFormParameters& form) {
        RecordedLoad load{uri.toString(), form};
        record(pageLoads_, load);
        auto slot = std::make_shared<KoL::OneShot<KoL::PageFetchResult>>();
        std::lock_guard lock(mutex_);
        threads_.emplace_back([this, slot, load] {
            {
                std::unique_lock wait(mutex_);
                started_.wait_for(wait, std::chrono::seconds(60),
                                  [&] { return pageLoads_.size() >= answerOnceStarted; });
            }
            slot->setFrom([&] { return game(load); });
        });
        return KoL::waiterFor(slot);
    }
    void record(std::vector<RecordedLoad>& loads, const RecordedLoad& load) {
        {
            std::lock_guard lock(mutex_);
            loads.push_back(load);
        }
        started_.notify_all();
    }
    std::vector<RecordedLoad> copy(const std::vector<RecordedLoad>& loads) const {
        std::lock_guard lock(mutex_);
        return loads;
    }

    mutable std::mutex mutex_;
    std::condition_variable started_;
    std::vector<RecordedLoad> pageLoads_, serverLoads_;
    std::vector<std::thread> threads_;
    std::size_t luaLogSeen_ = 0;
};

// A Lua state with the host functions of the level, bound to the context.
class LevelState : public lua::testing::TestState {
public:
    LevelState(const KoL::RefType& ref, const std::string& level) { registerHostFunctions(ref, level, get()); }
};

}  // namespace wendgate::testing
