#pragma once
// An unbounded first-in-first-out channel: writing never blocks, reading
// blocks while the channel is empty.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace KoL {

template <class T>
class Channel {
public:
    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // A reader that may take an item in the writer's thread as it is
    // written (returning true); an item it leaves is queued as usual. Set
    // before the channel is shared.
    void setWriteHook(std::function<bool(T&)> hook) { hook_ = std::move(hook); }

    void write(T item) {
        if (hook_ && hook_(item)) return;
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        available_.notify_one();
    }

    T read() {
        std::unique_lock lock(mutex_);
        available_.wait(lock, [&] { return !items_.empty(); });
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // Waits at most the given time; nothing when the channel stayed empty.
    template <class Rep, class Period>
    std::optional<T> readFor(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(mutex_);
        if (!available_.wait_for(lock, limit, [&] { return !items_.empty(); })) return std::nullopt;
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        return item;
    }

    std::optional<T> tryRead() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        return item;
    }

    // Takes every item present now, oldest first, without waiting.
    std::vector<T> drain() {
        std::lock_guard lock(mutex_);
        std::vector<T> all;
        all.reserve(items_.size());
        for (auto& item : items_) all.push_back(std::move(item));
        items_.clear();
        return all;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::deque<T> items_;
    std::function<bool(T&)> hook_;
};

}  // namespace KoL
