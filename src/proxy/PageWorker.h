#pragma once
// The single page worker: serves page jobs strictly one after another, in
// the order they were queued, across all sessions. The server-wide timing
// depth is only meaningful because of that.

#include "base/UtilTypes.h"
#include "proxy/RequestJob.h"

namespace wendgate {

// Serves one job: resets its timing depth to 0, logs the request's
// files-downloaded and timing lines through the server context, runs the
// handler inside a timed step and puts the response or the failure into the
// job's result. It waits for no database of the job's session: the
// connection thread waits for the job's state writes before it writes the
// answer (SessionRoom.h).
void servePageJob(const KoL::RefType& serverContext, const RequestJob& job, const RequestHandler& handler);

// Serves the channel's jobs for ever; the next job is taken only once the
// current one's result is put.
[[noreturn]] void pageWorker(const KoL::RefType& serverContext, const JobChannel& channel,
                             const RequestHandler& handler);

// Who serves a page job. WorkerThread: always the worker thread.
// WritingThreadWhenIdle: a job written while no page job runs or waits is
// served at once in the thread that writes it, which waits for its result
// anyway, so it costs no hand-off to the worker and back; the worker serves
// the others, still one at a time and in the order they were written. Only
// for channels whose writers wait for their results.
enum class PageJobServing { WorkerThread, WritingThreadWhenIdle };

// Starts pageWorker in a thread of its own and returns at once.
void startPageWorker(KoL::RefType serverContext, JobChannel channel, RequestHandler handler,
                     PageJobServing serving = PageJobServing::WorkerThread);

}  // namespace wendgate
