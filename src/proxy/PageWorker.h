#pragma once
// The single page worker: serves page jobs strictly one after another, in
// the order they were queued, across all sessions. The server-wide timing
// depth is only meaningful because of that.

#include "base/UtilTypes.h"
#include "proxy/RequestJob.h"

namespace wendgate {

// Serves one job: resets its timing depth to 0, logs the request's
// files-downloaded and timing lines through the server context, runs the
// handler inside a timed step and puts the response or the failure into
// the job's result.
void servePageJob(const KoL::RefType& serverContext, const RequestJob& job, const RequestHandler& handler);

// Serves the channel's jobs for ever; the next job is taken only once the
// current one's result is put.
[[noreturn]] void pageWorker(const KoL::RefType& serverContext, const JobChannel& channel,
                             const RequestHandler& handler);

// Starts pageWorker in a thread of its own and returns at once.
void startPageWorker(KoL::RefType serverContext, JobChannel channel, RequestHandler handler);

}  // namespace wendgate
