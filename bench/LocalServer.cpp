/*
 * Fetches pages over raw sockets with the time taken, and runs the local server inside the
 * benchmark's own process. A fetch connects, sends one request, reads to the reply's end and
 * checks the text before it reports a time. The server object changes the working directory,
 * starts the server and its accept thread, and returns once the data files are loaded.
 */
#include "LocalServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "Bench.h"
#include "base/Threads.h"
#include "support/Sockets.h"

namespace wendgate::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::string request(int port, const std::string& pathAndQuery, const std::string& cookie) {
    return "GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUser-Agent: bench\r\nCookie: " + cookie + "\r\n\r\n";
}

// Where a reply with a Content-Length ends; npos while its head is incomplete
// or when it has none.
std::size_t replyEnd(const std::string& received) {
    // With the blank line at offset 40 and a length of 100, the reply ends at 40 + 4 + 100 = 144.
    // The field name with its colon and space takes 16 characters. A match beyond the head is body
    // text and does not count.
    auto headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) return std::string::npos;
    auto field = received.find("Content-Length: ");
    if (field == std::string::npos || field > headEnd) return std::string::npos;
    return headEnd + 4 + std::stoul(received.substr(field + 16));
}

}  // namespace

double timedFetch(int port, const std::string& pathAndQuery, const std::string& cookie, const std::string& expected,
                  bool untilClose) {
    auto t0 = Clock::now();
    int socket = testsupport::connectToLoopback(port);
    if (!testsupport::writeAll(socket, request(port, pathAndQuery, cookie))) {
        ::close(socket);
        throw std::runtime_error("write to port " + std::to_string(port) + " failed");
    }
    std::string received;
    char buffer[16 * 1024];
    for (;;) {
        // Both a close and an error end the loop; a reply cut short is caught by the search for
        // the expected text.
        ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received.append(buffer, static_cast<std::size_t>(got));
        // npos is the largest size, so an incomplete head never satisfies this and reading goes
        // on.
        if (!untilClose && received.size() >= replyEnd(received)) break;
    }
    ::close(socket);
    // Taken before the search, so checking the answer adds nothing to the time.
    auto t1 = Clock::now();
    if (received.find(expected) == std::string::npos)
        throw std::runtime_error("incomplete answer from port " + std::to_string(port) + ": " + received.substr(0, 300));
    return millisecondsBetween(t0, t1);
}

RunningLocalServer::RunningLocalServer(const ServerParts& parts, const testsupport::TempDir& workDir)
    : previousDirectory_(std::filesystem::current_path()) {
    // The working directory belongs to the whole process, so other threads see this change too.
    std::filesystem::current_path(workDir.path());
    try {
        started_ = startProxyServer(parts, 0);
        // The thread gets its own copy of the started server's data and does not refer to this
        // object.
        KoL::forkThread([started = started_] { acceptConnections(started); });
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!started_.dataFilesLoaded->load()) {
            if (Clock::now() > deadline) throw std::runtime_error("the local server did not come up");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (...) {
        stop();  // no destructor runs for an object whose constructor threw
        throw;
    }
}

RunningLocalServer::~RunningLocalServer() { stop(); }

void RunningLocalServer::stop() {
    // The accept loop ends with its listener.
    if (started_.listener >= 0) ::shutdown(started_.listener, SHUT_RDWR);
    // The error code form does not throw on a failed change, which matters because the destructor
    // comes through here.
    std::error_code ignored;
    std::filesystem::current_path(previousDirectory_, ignored);
}

}  // namespace wendgate::bench
