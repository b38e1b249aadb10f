#pragma once
// Waiting for a socket within a deadline, for the reads, writes and
// connection set-ups that must not block for ever.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace KoL {

using Deadline = std::chrono::steady_clock::time_point;

// Waits until the socket is ready for the poll events (POLLIN, POLLOUT;
// a hang-up or an error counts as ready, so the next call reports it).
// Past the deadline it fails with a TimedOut StreamError carrying the
// message; without a deadline it waits as long as it takes.
void awaitSocket(int socket, short events, const std::optional<Deadline>& deadline, const std::string& timeoutMessage);

// A signal one thread raises for another that waits on a socket beside it
// (an eventfd). Without a descriptor to spare it is not usable, and raising
// it does nothing.
class SocketWake {
public:
    SocketWake();
    ~SocketWake();
    SocketWake(const SocketWake&) = delete;
    SocketWake& operator=(const SocketWake&) = delete;

    bool usable() const { return descriptor_ >= 0; }
    // Wakes the waiter, or the next one: a raise stays until a wait sees it.
    void raise();

private:
    friend bool awaitInputOrWake(int socket, SocketWake& wake, std::chrono::milliseconds limit);
    int descriptor_;
};

// Waits at most the limit until the socket has input (its end or an error
// counts) or the wake is raised, which the wait lowers; true when the socket
// is ready.
bool awaitInputOrWake(int socket, SocketWake& wake, std::chrono::milliseconds limit);

// Sends all the bytes on the socket (never a SIGPIPE). With a deadline,
// waiting for the peer to take them past it fails as awaitSocket does;
// without one the send blocks as long as it takes.
void sendAllWithin(int socket, std::string_view bytes, const std::optional<Deadline>& deadline,
                   const std::string& timeoutMessage);

}  // namespace KoL
