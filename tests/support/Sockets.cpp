/*
 * Wraps the blocking IPv4 and Unix socket calls that tests need. A listener binds in its
 * constructor and holds its descriptor until destroyed, while the free functions hand out raw
 * descriptors or move bytes over them. Setup failures throw; the transfer functions report trouble
 * through their return value instead. The descriptors created here are close-on-exec, so programs
 * started by a test do not inherit them.
 */
#include "support/Sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

LoopbackListener::LoopbackListener(int port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The destructor does not run when a constructor throws, so the socket has to be closed here
    // before leaving.
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socket_, 16) != 0)
    {
        ::close(socket_);
        throw std::runtime_error("LoopbackListener: cannot listen");
    }
    // With port 0 the kernel picks the port during bind, so the real number is read back from the
    // socket.
    socklen_t length = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    ::close(socket_);
}

std::string LoopbackListener::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int LoopbackListener::acceptOne() {
    for (;;) {
        int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) return client;
        // A signal that interrupts the wait is no failure; accept is simply tried again.
        if (errno != EINTR) throw std::runtime_error("LoopbackListener: accept failed");
    }
}

int unusedLoopbackPort() {
    // The probe closes its socket on return, which frees the port for the caller.
    LoopbackListener probe;
    return probe.port();
}

int connectToLoopback(int port) {
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        throw std::runtime_error("connectToLoopback: cannot connect");
    }
    return client;
}

std::pair<int, int> socketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair failed");
    return {fds[0], fds[1]};
}

bool writeAll(int socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from the offset reached.
        // MSG_NOSIGNAL turns a closed peer into an error return rather than a SIGPIPE that would
        // end the test program.
        ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string readAll(int socket) {
    std::string data;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the peer's orderly end. An error ends the loop too, and what arrived before it
        // is still returned.
        if (n <= 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace testsupport
