#pragma once
// Plain loopback sockets for tests: a listener on a free port, a client
// connection to it, and a connected socket pair.

#include <string>
#include <utility>

namespace testsupport {

class LoopbackListener {
public:
    // Listens on 127.0.0.1 on a free port, or on the port given.
    explicit LoopbackListener(int port = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    // Waits for the next connection and returns its socket (the caller owns it).
    int acceptOne();

private:
    int socket_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago (for a program that must
// be given its port; another process may still take it first).
int unusedLoopbackPort();

// A socket connected to the port on 127.0.0.1 (the caller owns it).
int connectToLoopback(int port);

// Two connected stream sockets (the caller owns both).
std::pair<int, int> socketPair();

// Writes all the bytes to the socket; false when the write fails.
bool writeAll(int socket, const std::string& bytes);
// Reads until the peer ends the connection.
std::string readAll(int socket);

}  // namespace testsupport
