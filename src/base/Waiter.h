#pragma once
// One-shot results and waiters. A waiter is an action that blocks until a
// result is there and returns it; it may be run any number of times, from any
// thread, and yields the same outcome every time (a stored failure is raised
// again on every run).

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace KoL {

using Unit = std::monostate;

template <class T>
using Waiter = std::function<T()>;

// Filled exactly once, with a value or a failure; read any number of times.
template <class T>
class OneShot {
public:
    OneShot() = default;
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;

    // Returns false (and changes nothing) when the slot was already filled.
    bool set(T value) { return fill(Outcome(std::in_place_index<0>, std::move(value))); }
    bool fail(std::exception_ptr failure) { return fill(Outcome(std::in_place_index<1>, std::move(failure))); }

    // Runs f and stores its result or its failure.
    template <class F>
    bool setFrom(F&& f) {
        try {
            return set(std::forward<F>(f)());
        } catch (...) {
            return fail(std::current_exception());
        }
    }

    T wait() const {
        std::unique_lock lock(mutex_);
        filled_.wait(lock, [&] { return outcome_.has_value(); });
        if (outcome_->index() == 1) std::rethrow_exception(std::get<1>(*outcome_));
        return std::get<0>(*outcome_);
    }

    // Waits at most the given time; true once filled (with a value or a
    // failure, which is not raised here).
    template <class Rep, class Period>
    bool waitFor(std::chrono::duration<Rep, Period> limit) const {
        std::unique_lock lock(mutex_);
        return filled_.wait_for(lock, limit, [&] { return outcome_.has_value(); });
    }

    bool isFilled() const {
        std::lock_guard lock(mutex_);
        return outcome_.has_value();
    }

private:
    using Outcome = std::variant<T, std::exception_ptr>;

    bool fill(Outcome outcome) {
        {
            std::lock_guard lock(mutex_);
            if (outcome_) return false;
            outcome_.emplace(std::move(outcome));
        }
        filled_.notify_all();
        return true;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable filled_;
    std::optional<Outcome> outcome_;
};

template <class T>
Waiter<T> waiterFor(std::shared_ptr<OneShot<T>> slot) {
    return [slot = std::move(slot)] { return slot->wait(); };
}

template <class T>
Waiter<T> readyWaiter(T value) {
    return [value = std::move(value)] { return value; };
}

// A waiter that runs `compute` on its first run only; every later or
// concurrent run waits for that outcome and yields it again.
template <class T>
Waiter<T> memoWaiter(std::function<T()> compute) {
    struct Shared {
        std::mutex mutex;
        std::function<T()> compute;
        OneShot<T> result;
    };
    auto shared = std::make_shared<Shared>();
    shared->compute = std::move(compute);
    return [shared] {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->compute) {
                auto compute = std::move(shared->compute);
                shared->compute = nullptr;
                shared->result.setFrom(compute);
            }
        }
        return shared->result.wait();
    };
}

}  // namespace KoL
