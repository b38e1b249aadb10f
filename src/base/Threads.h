#pragma once
// Lightweight background threads. A thread body never lets an exception
// escape (that would end the process): whatever escapes is dropped here, so
// bodies catch and report what they care about themselves.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/Waiter.h"

namespace KoL {

// How a long-lived loop starts the thread of each item it hands on; a loop
// that is given one can be shown how it copes when no thread can be made.
// Starting raises (std::system_error) when the system has no thread left.
using ThreadStarter = std::function<void(std::function<void()>)>;
// The standard starter: the body runs in a thread of its own, one that
// finished an earlier body and waits (a few seconds at most) for the next
// one when there is such a thread, else a new one. A page load starts
// several short-lived threads; making each anew would cost more than its work.
void startThread(std::function<void()> body);

// Runs the body in a thread of its own, through startThread; the body may
// be move-only.
template <class F>
void forkThread(F&& body) {
    auto held = std::make_shared<std::decay_t<F>>(std::forward<F>(body));
    startThread([held] { (*held)(); });
}

// Runs f in a thread of its own and returns a waiter for its outcome.
template <class F>
auto forkWaiter(F&& f) -> Waiter<decltype(f())> {
    using T = decltype(f());
    auto slot = std::make_shared<OneShot<T>>();
    forkThread([slot, f = std::forward<F>(f)]() mutable { slot->setFrom(f); });
    return waiterFor(slot);
}

}  // namespace KoL
