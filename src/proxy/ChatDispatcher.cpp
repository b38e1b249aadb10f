#include "proxy/ChatDispatcher.h"

#include <exception>

#include "base/Threads.h"

namespace wendgate {

void serveChatJob(const RequestJob& job, const RequestHandler& handler) {
    try {
        job.jobResult->set(handler(job.jobUri, job.jobParameters, job.jobContext));
    } catch (...) {
        job.jobResult->fail(std::current_exception());
    }
}

void chatDispatcher(const JobChannel& channel, const RequestHandler& handler) {
    for (;;) {
        RequestJob job = channel->read();
        KoL::forkThread([job = std::move(job), handler] { serveChatJob(job, handler); });
    }
}

void startChatDispatcher(JobChannel channel, RequestHandler handler) {
    KoL::forkThread(
        [channel = std::move(channel), handler = std::move(handler)] { chatDispatcher(channel, handler); });
}

}  // namespace wendgate
