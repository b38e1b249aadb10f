/*
 * Turns an absolute deadline into bounded poll calls, and builds a complete send on top of them.
 * With a deadline the sender tries the socket first and waits only when it takes nothing more, so
 * one deadline covers the whole transfer, not each piece.
 */
#include "http/SocketWait.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "http/StreamError.h"

namespace KoL {

void awaitSocket(int socket, short events, const std::optional<Deadline>& deadline, const std::string& timeoutMessage) {
    using namespace std::chrono;
    for (;;) {
        int wait = -1;
        if (deadline) {
            // Rounded up, so that 0.4 ms left polls for 1 ms instead of spinning on 0. A deadline
            // already past gives 0, which still looks at the socket once.
            auto left = ceil<milliseconds>(std::max(*deadline - steady_clock::now(), steady_clock::duration(0)));
            wait = static_cast<int>(std::min<milliseconds::rep>(left.count(), 86400000));
        }
        pollfd entry{socket, events, 0};
        int ready = ::poll(&entry, 1, wait);
        if (ready > 0) return;
        // The next round works out the time left afresh, so signals do not lengthen the wait.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw StreamError::fromErrno("poll", errno);
        throw StreamError(StreamError::Kind::TimedOut, timeoutMessage);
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
        // A send may take only part of the bytes; the next round goes on after them.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

}  // namespace KoL
