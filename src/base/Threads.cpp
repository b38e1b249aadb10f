#include "base/Threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace KoL {
namespace {

// How long a thread that finished its body waits for another.
constexpr auto parkedLimit = std::chrono::seconds(5);

struct ParkedThreads {
    std::mutex mutex;
    std::condition_variable bodyReady;
    std::deque<std::function<void()>> bodies;
    std::size_t parked = 0;
};

// Never destroyed: parked threads may outlive the program's static objects.
ParkedThreads& parkedThreads() {
    static auto* threads = new ParkedThreads;
    return *threads;
}

void runBodies(std::function<void()> body) {
    ParkedThreads& pool = parkedThreads();
    for (;;) {
        try {
            body();
        } catch (...) {
        }
        // What the body holds (a connection's socket among it) goes now,
        // not when the next body comes.
        body = nullptr;
        std::unique_lock lock(pool.mutex);
        ++pool.parked;
        bool given = pool.bodyReady.wait_for(lock, parkedLimit, [&] { return !pool.bodies.empty(); });
        --pool.parked;
        if (!given) return;
        body = std::move(pool.bodies.front());
        pool.bodies.pop_front();
    }
}

}  // namespace

void startThread(std::function<void()> body) {
    ParkedThreads& pool = parkedThreads();
    {
        std::unique_lock lock(pool.mutex);
        // Every body already handed over has a parked thread of its own.
        if (pool.parked > pool.bodies.size()) {
            pool.bodies.push_back(std::move(body));
            // Woken after the unlock, the thread need not wait for the lock.
            lock.unlock();
            pool.bodyReady.notify_one();
            return;
        }
    }
    std::thread([body = std::move(body)]() mutable { runBodies(std::move(body)); }).detach();
}

}  // namespace KoL
