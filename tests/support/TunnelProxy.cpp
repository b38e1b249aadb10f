/*
 * Runs one accepting thread and one thread per client connection. Each client thread reads a
 * request head, records its first line and then, by mode, refuses, stays silent or connects to the
 * named target and copies bytes both ways until one end stops. One mutex guards the records, the
 * stop flag, the open descriptors and the thread list.
 */
#include "support/TunnelProxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <utility>

#include "support/Sockets.h"

namespace testsupport {
namespace {

// The request head, a byte at a time so that nothing of the tunnel is read.
std::string readHead(int socket) {
    std::string head;
    char byte;
    // End of stream, an error or 64 KiB also ends the loop, so the result may be partial or empty.
    while (!head.ends_with("\r\n\r\n") && head.size() < 65536) {
        ssize_t got = ::recv(socket, &byte, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        head += byte;
    }
    return head;
}

// A socket connected to "host:port" (the host looked up by name), or -1.
int connectTo(const std::string& authority) {
    auto colon = authority.rfind(':');
    if (colon == std::string::npos) return -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(authority.substr(0, colon).c_str(), authority.substr(colon + 1).c_str(), &hints, &found) != 0)
        return -1;
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(socket, found->ai_addr, found->ai_addrlen) != 0) {
        ::close(socket);
        socket = -1;
    }
    freeaddrinfo(found);
    return socket;
}

}  // namespace

TunnelProxy::TunnelProxy(Mode mode, std::string refusal) : mode_(mode), refusal_(std::move(refusal)) {
    // Applies to the whole process and is not undone by the destructor; writing to a peer that has
    // gone then fails with EPIPE instead of raising a fatal signal.
    signal(SIGPIPE, SIG_IGN);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 64) != 0) {
        ::close(listener_);
        throw std::runtime_error("TunnelProxy: cannot listen");
    }
    // The port was left at 0, so the kernel chose one; it is read back before the accepting thread
    // starts.
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TunnelProxy::~TunnelProxy() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Shut down but not closed: the client threads still own these descriptors, and this ends
        // their blocked reads and polls.
        for (int socket : open_) ::shutdown(socket, SHUT_RDWR);
    }
    stopped_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    // The accepting thread has ended, so the list no longer grows. It is moved out because serve()
    // needs the mutex to finish; joining under the lock would deadlock.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads = std::move(threads_);
    }
    for (auto& thread : threads) thread.join();
}

std::string TunnelProxy::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TunnelProxy::requestLines() const {
    std::lock_guard lock(mutex_);
    return requestLines_;
}

std::string TunnelProxy::relayedFromClients() const {
    std::lock_guard lock(mutex_);
    return relayed_;
}

void TunnelProxy::acceptLoop() {
    for (;;) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        if (client < 0) {
            if (!stopping_ && (errno == EINTR || errno == ECONNABORTED)) continue;
            return;
        }
        if (stopping_) {
            ::close(client);
            return;
        }
        open_.push_back(client);
        threads_.emplace_back([this, client] { serve(client); });
    }
}

void TunnelProxy::serve(int client) {
    std::string head = readHead(client);
    std::string line = head.substr(0, head.find("\r\n"));
    int server = -1;
    {
        std::unique_lock lock(mutex_);
        if (!line.empty()) requestLines_.push_back(line);
        // Waiting releases the mutex, so other clients and the accessors go on, and a test can
        // already see the request line.
        if (mode_ == Mode::Silent) stopped_.wait(lock, [&] { return stopping_; });
    }
    if (!line.starts_with("CONNECT ")) {
        writeAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (mode_ == Mode::Refuse) {
        writeAll(client, "HTTP/1.1 " + refusal_ + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (mode_ == Mode::Tunnel) {
        // In "CONNECT localhost:8443 HTTP/1.1" the second space is at index 22, so the 14
        // characters from index 8 are taken: "localhost:8443".
        std::string target = line.substr(8, line.find(' ', 8) - 8);
        server = connectTo(target);
        if (server < 0) {
            writeAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else {
            {
                std::lock_guard lock(mutex_);
                open_.push_back(server);
            }
            writeAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
            relay(client, server);
        }
    }
    // Removing and closing under one lock keeps the destructor from shutting down a number already
    // closed and given to another socket.
    std::lock_guard lock(mutex_);
    for (int socket : {client, server}) {
        if (socket < 0) continue;
        std::erase(open_, socket);
        ::close(socket);
    }
}

// One thread serves both directions, so end of stream or a failure at either end stops the tunnel
// for both.
void TunnelProxy::relay(int client, int server) {
    char buffer[16 * 1024];
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    for (;;) {
        if (::poll(ends, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            std::string bytes(buffer, static_cast<std::size_t>(got));
            // Recorded before being passed on, so once the server has the bytes a test finds them
            // in relayedFromClients().
            if (i == 0) {
                std::lock_guard lock(mutex_);
                relayed_ += bytes;
            }
            if (!writeAll(ends[1 - i].fd, bytes)) return;
        }
    }
}

}  // namespace testsupport
