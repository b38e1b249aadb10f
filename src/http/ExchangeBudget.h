#pragma once
// The time limits of one page's exchanges with an upstream server taken
// together: its request, the requests written again for it, the redirects
// it follows and the status fetched behind it. The reply limit runs from
// the page's start, not from each request, and its connection attempts
// draw on one connect allowance, so a stalled server holds a page for one
// limit however often it is tried. Shared by the threads that carry the
// page's requests.

#include <chrono>
#include <mutex>
#include <optional>

#include "http/ExchangeLimits.h"

namespace KoL {

class ExchangeBudget {
public:
    // The clock starts now.
    ExchangeBudget() : start_(std::chrono::steady_clock::now()) {}
    ExchangeBudget(const ExchangeBudget&) = delete;
    ExchangeBudget& operator=(const ExchangeBudget&) = delete;

    // The limits it keeps to: those of the first call (the connection
    // manager that takes the page's first request); until then the
    // standard ones.
    void limitBy(const ExchangeLimits& limits);
    ExchangeLimits limits() const;

    Deadline deadline() const;
    bool expired() const { return std::chrono::steady_clock::now() >= deadline(); }
    // What the next connection attempt may take: what is left of the
    // connect allowance, and no more than is left before the deadline;
    // zero when either is spent.
    std::chrono::milliseconds connectAllowance() const;
    // Draws an attempt's time from the connect allowance.
    void spendConnecting(std::chrono::steady_clock::duration spent);
    // The limits of a single request on a connection of its own: what is
    // left of both (zero when spent).
    ExchangeLimits remaining() const;

private:
    mutable std::mutex mutex_;
    const std::chrono::steady_clock::time_point start_;
    std::optional<ExchangeLimits> limits_;
    std::chrono::steady_clock::duration connectSpent_{0};
};

}  // namespace KoL
