#pragma once
// A queue of jobs served in the order they were handed over by at most a
// fixed number of threads at once. Workers are started (through a
// ThreadStarter) only while jobs wait and end when the queue is empty, so an
// idle queue holds no thread.

#include <cstddef>
#include <functional>
#include <memory>

#include "base/Threads.h"

namespace KoL {

class OrderedWorkers {
public:
    // A job in two parts: its start, which runs alone and in queue order, and
    // the rest it returns (may be empty), which runs alongside the rest of the
    // other jobs. What either part raises is dropped: a job reports its own
    // outcome.
    using Job = std::function<std::function<void()>()>;

    explicit OrderedWorkers(std::size_t limit, ThreadStarter start = startThread);

    // Queues the job, starting a worker when fewer than the limit run. When
    // none runs and none can be started, the job is not queued and the
    // starter's failure is raised. Copies share one queue.
    void submit(Job job) const;

private:
    struct Shared;
    static void serve(const std::shared_ptr<Shared>& shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace KoL
