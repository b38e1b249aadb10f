#pragma once
// Bytes of work handed on and not yet done, held against a bound. A piece of
// work holds its share from when it is handed on until it is done (when the
// share goes), and handing on never waits; a producer that must not run
// ahead of the work waits, where it may, while the bytes held pass a limit.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace KoL {

class ByteBound : public std::enable_shared_from_this<ByteBound> {
public:
    class Share {
    public:
        Share(std::shared_ptr<ByteBound> bound, std::size_t bytes) : bound_(std::move(bound)), bytes_(bytes) {}
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share() { bound_->giveBack(bytes_); }

    private:
        std::shared_ptr<ByteBound> bound_;
        std::size_t bytes_;
    };

    // Made only as a shared object, for its shares to hold.
    static std::shared_ptr<ByteBound> make(std::size_t bound);

    std::size_t bound() const { return bound_; }
    std::size_t held() const;

    // A share of the bytes for work that goes to `destination` (what the
    // console names when a producer waits).
    std::shared_ptr<Share> hold(std::size_t bytes, const std::string& destination);

    // Returns at once while at most `limit` bytes are held. Otherwise calls
    // `telling` (without the lock) with the destination of the latest share
    // and the bytes held, unless it was told so since the bytes last went
    // back within the bound, then waits until at most `limit` are held.
    void waitWithin(std::size_t limit, const std::function<void(const std::string&, std::size_t)>& telling);

private:
    explicit ByteBound(std::size_t bound) : bound_(bound) {}
    void giveBack(std::size_t bytes);

    const std::size_t bound_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t held_ = 0;
    std::string latestDestination_;
    bool told_ = false;  // a producer said it waits, since the bytes were last within the bound
};

}  // namespace KoL
