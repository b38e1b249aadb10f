#pragma once
// The page worker's handler: one browser request to one answer. It reloads
// the character's state, serves the built-in pages and the login form behind
// the state guard, and runs every other request through the default
// pipeline: the settings kept on the game server before a logout,
// intercept.lua or the plain page fetch, a second state reload where
// needed, automate.lua and the printer step.

#include <atomic>
#include <functional>
#include <memory>

#include "base/UtilTypes.h"
#include "http/HttpTypes.h"
#include "proxy/RequestJob.h"

namespace wendgate {

// The data-freshness check each page request starts in the background; at
// most one runs at a time, and no request waits for it.
class DataFreshnessCheck {
public:
    explicit DataFreshnessCheck(std::function<void()> update);
    // Starts the update unless the one started earlier still runs.
    void start() const;

private:
    struct Shared {
        std::function<void()> update;
        std::atomic<bool> running{false};
    };
    std::shared_ptr<Shared> shared_;
};

KoL::HttpResponse requestHandler(const DataFreshnessCheck& freshness, const KoL::Uri& uri,
                                 const KoL::OptFormParameters& parameters, const KoL::RefType& ref);

// The page worker's handler with its own freshness check around `update`.
RequestHandler pageRequestHandler(std::function<void()> update);

}  // namespace wendgate
