/*
 * Works out how much time a page's exchange still has, by setting the steady clock and the summed
 * connecting time against the limits held. The mutex is not recursive, so each method lets go of
 * it before calling another that locks.
 */
#include "http/ExchangeBudget.h"

#include <algorithm>

namespace KoL {
namespace {

using std::chrono::milliseconds;

milliseconds atLeastZero(std::chrono::steady_clock::duration left) {
    // The cast cuts off fractions, so 0.9 ms left already counts as zero.
    return std::max(std::chrono::duration_cast<milliseconds>(left), milliseconds(0));
}

}  // namespace

void ExchangeBudget::limitBy(const ExchangeLimits& limits) {
    std::lock_guard lock(mutex_);
    if (!limits_) limits_ = limits;
}

ExchangeLimits ExchangeBudget::limits() const {
    std::lock_guard lock(mutex_);
    return limits_.value_or(ExchangeLimits{});
}

Deadline ExchangeBudget::deadline() const { return start_ + limits().reply; }

milliseconds ExchangeBudget::connectAllowance() const {
    ExchangeLimits held = limits();
    std::chrono::steady_clock::duration spent;
    {
        std::lock_guard lock(mutex_);
        spent = connectSpent_;
    }
    // With 18 s of connect allowance left but 10 s to the deadline, the result is 10 s.
    return std::min(atLeastZero(held.connect - spent), atLeastZero(deadline() - std::chrono::steady_clock::now()));
}

void ExchangeBudget::spendConnecting(std::chrono::steady_clock::duration spent) {
    std::lock_guard lock(mutex_);
    connectSpent_ += spent;
}

ExchangeLimits ExchangeBudget::remaining() const {
    return ExchangeLimits{connectAllowance(), atLeastZero(deadline() - std::chrono::steady_clock::now())};
}

}  // namespace KoL
