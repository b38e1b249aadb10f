#pragma once
// The page worker's handler: one browser request to one answer. It reloads
// the character's state, serves the built-in pages and the login form behind
// the state guard, and runs every other request through the default
// pipeline: the settings kept on the game server before a logout,
// intercept.lua or the plain page fetch, a second state reload where
// needed, automate.lua and the printer step.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/Threads.h"
#include "base/UtilTypes.h"
#include "http/HttpTypes.h"
#include "proxy/RequestJob.h"

namespace wendgate {

// The data-freshness check each page request starts in the background; at
// most one runs at a time, and no request waits for it. The stamps' answer
// holds for a while (almost always: fresh for hours), so they are looked at
// again at most once a minute, and the requests in between start no thread.
class DataFreshnessCheck {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds lookAgainAfter{60};

    explicit DataFreshnessCheck(std::function<void()> update, Clock now = std::chrono::steady_clock::now,
                                KoL::ThreadStarter starter = KoL::startThread);
    // Starts the update unless the one started earlier still runs or started
    // less than a minute ago.
    void start() const;

private:
    struct Shared {
        std::function<void()> update;
        Clock now;
        KoL::ThreadStarter starter;
        std::mutex mutex;  // guards the two below
        bool running = false;
        std::optional<std::chrono::steady_clock::time_point> lastStart;
    };
    std::shared_ptr<Shared> shared_;
};

KoL::HttpResponse requestHandler(const DataFreshnessCheck& freshness, const KoL::Uri& uri,
                                 const KoL::OptFormParameters& parameters, const KoL::RefType& ref);

// The page worker's handler with its own freshness check around `update`.
RequestHandler pageRequestHandler(std::function<void()> update);

}  // namespace wendgate
