/*
 * Counts bytes under one mutex: hold adds them and returns a share, whose end takes them off
 * through giveBack and wakes the producers blocked in waitWithin.
 */
#include "base/ByteBound.h"

namespace KoL {

std::shared_ptr<ByteBound> ByteBound::make(std::size_t bound) {
    return std::shared_ptr<ByteBound>(new ByteBound(bound));
}

std::size_t ByteBound::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::shared_ptr<ByteBound::Share> ByteBound::hold(std::size_t bytes, const std::string& destination) {
    {
        std::lock_guard lock(mutex_);
        held_ += bytes;
        if (latestDestination_ != destination) latestDestination_ = destination;
    }
    return std::make_shared<Share>(shared_from_this(), bytes);
}

void ByteBound::giveBack(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
        if (held_ <= bound_) told_ = false;
    }
    freed_.notify_all();
}

void ByteBound::waitWithin(std::size_t limit, const std::function<void(const std::string&, std::size_t)>& telling) {
    std::unique_lock lock(mutex_);
    if (held_ <= limit) return;
    if (!told_) {
        // Set before the lock is let go, so a second producer arriving during telling goes
        // straight to the wait.
        told_ = true;
        std::string destination = latestDestination_;
        std::size_t held = held_;
        lock.unlock();
        telling(destination, held);
        lock.lock();
    }
    // Bytes given back during telling are seen here, as the condition is tested before sleeping.
    freed_.wait(lock, [&] { return held_ <= limit; });
}

}  // namespace KoL
