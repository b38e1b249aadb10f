#pragma once
// A first-in-first-out channel: reading blocks while the channel is empty.
// Writing never blocks on an unbounded channel; on a bounded one it waits
// while the channel is full, so a producer faster than its reader slows
// down instead of piling up items.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/Exceptions.h"

namespace KoL {

template <class T>
class Channel {
public:
    Channel() = default;
    explicit Channel(std::size_t capacity) : capacity_(capacity) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // A reader that may take an item in the writer's thread as it is
    // written (returning true); an item it leaves is queued as usual. Set
    // before the channel is shared.
    void setWriteHook(std::function<bool(T&)> hook) { hook_ = std::move(hook); }

    // Fails on a closed channel: use writeUnlessClosed where the channel
    // may be closed.
    void write(T item) {
        if (!writeUnlessClosed(item)) throw InternalError("write to a closed channel");
    }

    // False, with the item left as it was, when the channel is closed.
    bool writeUnlessClosed(T& item) {
        if (hook_ && hook_(item)) return true;
        {
            std::unique_lock lock(mutex_);
            space_.wait(lock, [&] { return closed_ || capacity_ == 0 || items_.size() < capacity_; });
            if (closed_) return false;
            items_.push_back(std::move(item));
        }
        available_.notify_one();
        return true;
    }

    // Closes the channel when it holds nothing: every later write is
    // refused. False (and still open) when an item is queued.
    bool closeIfEmpty() {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) return false;
        closed_ = true;
        return true;
    }

    // Closes the channel and takes every item it held, oldest first, in one
    // step: a write either came before (its item is among those returned)
    // or is refused.
    std::vector<T> closeAndDrain() {
        std::vector<T> all;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            all.reserve(items_.size());
            for (auto& item : items_) all.push_back(std::move(item));
            items_.clear();
        }
        space_.notify_all();
        return all;
    }

    T read() {
        std::unique_lock lock(mutex_);
        available_.wait(lock, [&] { return !items_.empty(); });
        return take(lock);
    }

    // Waits at most the given time; nothing when the channel stayed empty.
    template <class Rep, class Period>
    std::optional<T> readFor(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(mutex_);
        if (!available_.wait_for(lock, limit, [&] { return !items_.empty(); })) return std::nullopt;
        return take(lock);
    }

    // For a channel with one reader: waits at most the given time for an
    // item, then runs f on the items present, at most `most` of them (a
    // vector of pointers, oldest first), while they stay in the channel,
    // still counting against its capacity, and takes them out only once f is
    // done. False when the channel stayed empty.
    template <class Rep, class Period, class F>
    bool readSomeFor(std::chrono::duration<Rep, Period> limit, std::size_t most, F&& f) {
        std::vector<T*> present;
        {
            std::unique_lock lock(mutex_);
            if (!available_.wait_for(lock, limit, [&] { return !items_.empty(); })) return false;
            // Writes only add at the back, which leaves these in place.
            for (auto& item : items_) {
                if (present.size() == most) break;
                present.push_back(&item);
            }
        }
        struct TakeOut {
            Channel& channel;
            std::size_t count;
            ~TakeOut() {
                {
                    std::lock_guard lock(channel.mutex_);
                    channel.items_.erase(channel.items_.begin(), channel.items_.begin() + count);
                }
                channel.space_.notify_all();
            }
        } takeOut{*this, present.size()};
        std::forward<F>(f)(present);
        return true;
    }

    std::optional<T> tryRead() {
        std::unique_lock lock(mutex_);
        if (items_.empty()) return std::nullopt;
        return take(lock);
    }

    // Takes every item present now, oldest first, without waiting.
    std::vector<T> drain() {
        std::lock_guard lock(mutex_);
        std::vector<T> all;
        all.reserve(items_.size());
        for (auto& item : items_) all.push_back(std::move(item));
        items_.clear();
        space_.notify_all();
        return all;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    // With the lock held and an item present; the lock is let go before a
    // waiting writer is woken.
    T take(std::unique_lock<std::mutex>& lock) {
        T item = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        // Each item taken makes room for one waiting writer.
        if (capacity_ != 0) space_.notify_one();
        return item;
    }

    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::condition_variable space_;  // a bounded channel has room again
    std::deque<T> items_;
    std::size_t capacity_ = 0;  // 0: unbounded
    bool closed_ = false;
    std::function<bool(T&)> hook_;
};

}  // namespace KoL
