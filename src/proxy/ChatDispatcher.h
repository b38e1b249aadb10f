#pragma once
// Chat-class requests never wait for the page worker: the dispatcher starts
// a thread per job at once, any number at a time.

#include "base/Threads.h"
#include "proxy/RequestJob.h"

namespace wendgate {

// Runs the handler for one job and puts the response or the failure into
// its result. Writes no log line and leaves the job's timing depth alone.
void serveChatJob(const RequestJob& job, const RequestHandler& handler);

// Takes the channel's jobs for ever, each served in a new thread. When no
// thread can be started for a job, that job fails with the reason and the
// dispatcher goes on with the next.
[[noreturn]] void chatDispatcher(const JobChannel& channel, const RequestHandler& handler,
                                 const KoL::ThreadStarter& startThread = KoL::startThread);

// Starts chatDispatcher in a thread of its own and returns at once.
void startChatDispatcher(JobChannel channel, RequestHandler handler,
                         KoL::ThreadStarter startThread = KoL::startThread);

}  // namespace wendgate
