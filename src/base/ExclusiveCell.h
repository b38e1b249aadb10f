#pragma once
// A take/put cell: empty or holding one value. Taking blocks while it is
// empty, putting blocks while it is full. Used as a lock around a value and
// as a one-shot result slot.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace KoL {

template <class T>
class ExclusiveCell {
public:
    ExclusiveCell() = default;
    explicit ExclusiveCell(T value) : value_(std::move(value)) {}
    ExclusiveCell(const ExclusiveCell&) = delete;
    ExclusiveCell& operator=(const ExclusiveCell&) = delete;

    T take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return value_.has_value(); });
        T value = std::move(*value_);
        value_.reset();
        changed_.notify_all();
        return value;
    }

    void put(T value) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !value_.has_value(); });
        value_.emplace(std::move(value));
        changed_.notify_all();
    }

    bool tryPut(T value) {
        std::lock_guard lock(mutex_);
        if (value_) return false;
        value_.emplace(std::move(value));
        changed_.notify_all();
        return true;
    }

    std::optional<T> tryTake() {
        std::lock_guard lock(mutex_);
        if (!value_) return std::nullopt;
        std::optional<T> value = std::move(value_);
        value_.reset();
        changed_.notify_all();
        return value;
    }

    // Waits until the cell holds a value and returns a copy, leaving it there.
    T read() const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return value_.has_value(); });
        return *value_;
    }

    std::optional<T> tryRead() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    // Holds the cell for the duration of f(value&): other takers wait. The
    // value (as f left it) is put back even when f throws.
    template <class F>
    decltype(auto) with(F&& f) {
        struct PutBack {
            ExclusiveCell& cell;
            T value;
            ~PutBack() { cell.put(std::move(value)); }
        } held{*this, take()};
        return std::forward<F>(f)(held.value);
    }

    // Replaces the value by f(old); when f throws the old value stays.
    template <class F>
    void modify(F&& f) {
        T old = take();
        try {
            T next = std::forward<F>(f)(std::as_const(old));
            put(std::move(next));
        } catch (...) {
            put(std::move(old));
            throw;
        }
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<T> value_;
};

}  // namespace KoL
