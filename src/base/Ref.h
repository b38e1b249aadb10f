#pragma once
// A shared mutable reference whose updates are atomic: readers see the value
// before or after an update, never a part of one.

#include <mutex>
#include <utility>

namespace KoL {

template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T value) : value_(std::move(value)) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    T read() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void write(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

    // Runs f on the value under the lock and returns what f returns. f must
    // not block for long: every reader waits for it.
    template <class F>
    decltype(auto) update(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    // Runs f on the value, which it may only read, under the lock: a look at
    // a part of a large value without copying the whole.
    template <class F>
    decltype(auto) inspect(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(std::as_const(value_));
    }

    // Replaces the value and returns the old one in one step.
    T exchange(T value) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(value));
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace KoL
