/*
 * Serves each chat job in its own thread, with the job's one-shot result carrying the response or
 * the exception back to the connection thread that waits on it. Given up, thrown out of or never
 * started, a job must still have that result filled, or its connection would go on waiting.
 */
#include "proxy/ChatDispatcher.h"

#include <exception>

#include "base/Threads.h"
#include "base/WatchedSteps.h"
#include "proxy/GivenUpAnswer.h"

namespace wendgate {

void serveChatJob(const RequestJob& job, const RequestHandler& handler) {
    KoL::Owed serving([&](KoL::TakeOver& takeOver) { job.jobResult->set(givenUpAnswer(takeOver)); });
    try {
        job.jobResult->set(handler(job.jobUri, job.jobParameters, job.jobContext));
    } catch (...) {
        job.jobResult->fail(std::current_exception());
    }
}

void chatDispatcher(const JobChannel& channel, const RequestHandler& handler, const KoL::ThreadStarter& startThread) {
    for (;;) {
        RequestJob job = channel->read();
        try {
            // Job and handler are captured by copy because the loop moves on to its next job while
            // this thread may still be running.
            startThread([job, handler] { serveChatJob(job, handler); });
        } catch (...) {
            job.jobResult->fail(std::current_exception());
        }
    }
}

void startChatDispatcher(JobChannel channel, RequestHandler handler, KoL::ThreadStarter startThread) {
    KoL::forkThread([channel = std::move(channel), handler = std::move(handler),
                     startThread = std::move(startThread)] { chatDispatcher(channel, handler, startThread); });
}

}  // namespace wendgate
