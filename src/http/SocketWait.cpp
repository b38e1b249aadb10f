/*
 * Waits on sockets with poll and sends within a deadline. awaitSocket returns once the socket is
 * ready and throws otherwise; sendAllWithin calls it when a non-blocking send finds no room.
 * awaitInputOrWake watches a socket together with the eventfd of a SocketWake, which another
 * thread can raise. Timed waits are recomputed from a fixed end time on each round, so
 * interruptions by signals do not restart them.
 */
#include "http/SocketWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "http/StreamError.h"

namespace KoL {

void awaitSocket(int socket, short events, const std::optional<Deadline>& deadline, const std::string& timeoutMessage) {
    using namespace std::chrono;
    for (;;) {
        int wait = -1;
        if (deadline) {
            // Rounded up: 0.4 ms left waits 1 ms, where rounding down would poll with 0 and time
            // out early. A deadline already past gives 0, which still reports a socket that is
            // ready.
            auto left = ceil<milliseconds>(std::max(*deadline - steady_clock::now(), steady_clock::duration(0)));
            wait = static_cast<int>(std::min<milliseconds::rep>(left.count(), 86400000));
        }
        pollfd entry{socket, events, 0};
        int ready = ::poll(&entry, 1, wait);
        if (ready > 0) return;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw StreamError::fromErrno("poll", errno);
        throw StreamError(StreamError::Kind::TimedOut, timeoutMessage);
    }
}

SocketWake::SocketWake() : descriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SocketWake::~SocketWake() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void SocketWake::raise() {
    if (descriptor_ < 0) return;
    std::uint64_t one = 1;
    // A full counter is raised already.
    [[maybe_unused]] ssize_t written = ::write(descriptor_, &one, sizeof one);
}

bool awaitInputOrWake(int socket, SocketWake& wake, std::chrono::milliseconds limit) {
    using namespace std::chrono;
    auto deadline = steady_clock::now() + limit;
    for (;;) {
        auto left = ceil<milliseconds>(std::max(deadline - steady_clock::now(), steady_clock::duration(0)));
        pollfd entries[2] = {{socket, POLLIN, 0}, {wake.descriptor_, POLLIN, 0}};
        int ready = ::poll(entries, wake.usable() ? 2 : 1, static_cast<int>(std::min<milliseconds::rep>(left.count(), 86400000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw StreamError::fromErrno("poll", errno);
        // One read sets the counter back to zero, so several raises end a single wait. The wake is
        // lowered even when the socket is ready too, and the caller then just sees true.
        if (wake.usable() && (entries[1].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t got = ::read(wake.descriptor_, &count, sizeof count);
        }
        return entries[0].revents != 0;
    }
}

void sendAllWithin(int socket, std::string_view bytes, const std::optional<Deadline>& deadline,
                   const std::string& timeoutMessage) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that went away is a failure, not a SIGPIPE.
        // With a deadline each send takes what fits, and the waits between
        // are bounded.
        int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
        ssize_t sent = ::send(socket, bytes.data(), bytes.size(), flags);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                awaitSocket(socket, POLLOUT, deadline, timeoutMessage);
                continue;
            }
            throw StreamError::fromErrno("send", errno);
        }
        // A send may take fewer bytes than offered: with 600 of 1000 sent, the last 400 go in the
        // next round.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

}  // namespace KoL
