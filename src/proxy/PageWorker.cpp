#include "proxy/PageWorker.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "base/Threads.h"
#include "base/TextLog.h"
#include "base/WatchedSteps.h"
#include "proxy/GivenUpAnswer.h"

namespace wendgate {

void servePageJob(const KoL::RefType& serverContext, const RequestJob& job, const RequestHandler& handler) {
    // An earlier job that failed inside a timed step left the depth raised.
    if (job.jobTimingDepth) job.jobTimingDepth->write(0);
    std::optional<KoL::HttpResponse> response;
    std::exception_ptr failure;
    try {
        std::string uriText = job.jobUri.toString();
        // The logged parameters show secret values masked; the handler
        // gets them as they came.
        logFileRetrieval(serverContext, "proxy:" + uriText, job.jobParameters);
        logTimeUrl(serverContext, "request", job.jobUri);
        response = logTimeInterval(serverContext, "creating response for: " + uriText, [&] {
            return handler(job.jobUri, job.jobParameters, job.jobContext);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (response) job.jobResult->set(std::move(*response));
    else job.jobResult->fail(failure);
}

namespace {

// A job whose thread was given up in a script's step is answered from what
// its pipeline came to.
void answerGivenUp(const RequestJob& job, const KoL::TakeOver& takeOver) {
    job.jobResult->set(givenUpAnswer(takeOver));
}

}  // namespace

void pageWorker(const KoL::RefType& serverContext, const JobChannel& channel, const RequestHandler& handler) {
    for (;;) {
        RequestJob job = channel->read();
        // Given up, the take-over's thread serves the next jobs in its place.
        KoL::Owed serving([&](KoL::TakeOver& takeOver) {
            answerGivenUp(job, takeOver);
            pageWorker(serverContext, channel, handler);
        });
        servePageJob(serverContext, job, handler);
    }
}

namespace {

// Whether a page job is being served, and how many wait for the worker;
// shared by the worker and the writers of its channel.
struct PageTurn {
    std::mutex mutex;
    std::condition_variable free;
    bool serving = false;
    int waiting = 0;  // written to the channel, not yet served

    void release(bool fromWorker) {
        {
            std::lock_guard lock(mutex);
            serving = false;
            if (fromWorker) --waiting;
        }
        free.notify_all();
    }
};

[[noreturn]] void pageWorkerSharingTurns(const KoL::RefType& serverContext, const JobChannel& channel,
                                         const RequestHandler& handler, const std::shared_ptr<PageTurn>& turn) {
    for (;;) {
        RequestJob job = channel->read();
        {
            // A job served in its writer's thread may still be running.
            std::unique_lock lock(turn->mutex);
            turn->free.wait(lock, [&] { return !turn->serving; });
            turn->serving = true;
        }
        {
            // Given up, the turn is released and the take-over's thread
            // serves the next jobs in its place.
            KoL::Owed serving([&](KoL::TakeOver& takeOver) {
                answerGivenUp(job, takeOver);
                turn->release(true);
                pageWorkerSharingTurns(serverContext, channel, handler, turn);
            });
            servePageJob(serverContext, job, handler);
        }
        turn->release(true);
    }
}

}  // namespace

void startPageWorker(KoL::RefType serverContext, JobChannel channel, RequestHandler handler,
                     PageJobServing serving) {
    if (serving == PageJobServing::WorkerThread) {
        KoL::forkThread([serverContext = std::move(serverContext), channel = std::move(channel),
                         handler = std::move(handler)] { pageWorker(serverContext, channel, handler); });
        return;
    }
    auto turn = std::make_shared<PageTurn>();
    channel->setWriteHook([turn, serverContext, handler](RequestJob& job) {
        {
            // Served here only when that cannot overtake an earlier job.
            std::lock_guard lock(turn->mutex);
            if (turn->serving || turn->waiting > 0) {
                ++turn->waiting;
                return false;
            }
            turn->serving = true;
        }
        {
            // Given up, the job is answered and the turn released all the same.
            KoL::Owed serving([&](KoL::TakeOver& takeOver) {
                answerGivenUp(job, takeOver);
                turn->release(false);
            });
            servePageJob(serverContext, job, handler);  // puts every failure into the job's result
        }
        turn->release(false);
        return true;
    });
    KoL::forkThread([serverContext = std::move(serverContext), channel = std::move(channel),
                     handler = std::move(handler),
                     turn] { pageWorkerSharingTurns(serverContext, channel, handler, turn); });
}

}  // namespace wendgate
