#pragma once
// A private working directory (for the text logs) and a private data
// directory (WENDGATE_DIRECTORY) for each test, and bounded waits for
// events that happen in other threads.

#include <gtest/gtest.h>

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

}  // namespace wendgate::proxytest
