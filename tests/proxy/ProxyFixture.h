#pragma once
// A private working directory (for the text logs) and a private data
// directory (WENDGATE_DIRECTORY) for each test, bounded waits for events
// that happen in other threads, and plain exchanges with the local server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "support/Files.h"
#include "base/Waiter.h"
#include "support/Sockets.h"
#include "support/TempDir.h"

namespace wendgate::proxytest {

class PrivateDirectories : public ::testing::Test {
protected:
    testsupport::TempDir workDir;
    testsupport::TempDir dataDir;
    testsupport::ScopedEnv dataEnv{"WENDGATE_DIRECTORY", dataDir.path().c_str()};
    std::filesystem::path previousDirectory = std::filesystem::current_path();

    void SetUp() override { std::filesystem::current_path(workDir.path()); }
    void TearDown() override { std::filesystem::current_path(previousDirectory); }
};

// Polls until the condition holds; false when it still fails after a
// generous time.
inline bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

template <class T>
bool filledSoon(const KoL::OneShot<T>& slot) {
    return eventually([&] { return slot.isFilled(); });
}

using testsupport::readFile;

// A gate a thread blocks on until the test opens it. Shared with the threads
// that pass it, so a test that stops early leaves none waiting on freed
// memory.
struct Gate {
    std::shared_ptr<KoL::OneShot<KoL::Unit>> opened = std::make_shared<KoL::OneShot<KoL::Unit>>();
    void open() const { opened->set(KoL::Unit{}); }
    void pass() const { opened->wait(); }
};

// Sends the request on a connection of its own to the local port and reads
// the answer until the server closes the connection.
inline std::string talk(int port, const std::string& request) {
    int socket = testsupport::connectToLoopback(port);
    testsupport::writeAll(socket, request);
    std::string answer = testsupport::readAll(socket);
    ::close(socket);
    return answer;
}

// The whole answer to a GET of the path with the session cookie.
inline std::string getWithCookie(int port, const std::string& path, const std::string& cookie) {
    return talk(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n");
}

}  // namespace wendgate::proxytest
