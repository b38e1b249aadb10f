#include "base/OrderedWorkers.h"

#include <deque>
#include <mutex>
#include <utility>

#include "base/WatchedSteps.h"

namespace KoL {

struct OrderedWorkers::Shared {
    std::size_t limit;
    ThreadStarter start;
    std::mutex mutex;  // guards jobs and running
    std::deque<Job> jobs;
    std::size_t running = 0;
    std::mutex starting;  // held while a job starts, so starts keep queue order
};

OrderedWorkers::OrderedWorkers(std::size_t limit, ThreadStarter start) : shared_(std::make_shared<Shared>()) {
    shared_->limit = limit == 0 ? 1 : limit;
    shared_->start = std::move(start);
}

void OrderedWorkers::submit(Job job) const {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
    if (shared_->running >= shared_->limit) return;
    ++shared_->running;
    try {
        shared_->start([shared = shared_] { serve(shared); });
    } catch (...) {
        --shared_->running;
        // A worker that runs will come to the job; with none it would wait
        // for ever.
        if (shared_->running > 0) return;
        shared_->jobs.pop_back();
        throw;
    }
}

void OrderedWorkers::serve(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        std::function<void()> rest;
        {
            std::lock_guard starting(shared->starting);
            Job job;
            {
                std::lock_guard lock(shared->mutex);
                if (shared->jobs.empty()) {
                    --shared->running;
                    return;
                }
                job = std::move(shared->jobs.front());
                shared->jobs.pop_front();
            }
            try {
                rest = job();
            } catch (...) {
            }
        }
        try {
            // A thread given up in the rest leaves its place among the
            // workers to the take-over's thread, which serves on.
            Owed serving([&](TakeOver&) { serve(shared); });
            if (rest) rest();
        } catch (...) {
        }
    }
}

}  // namespace KoL
