#include "proxy/PageWorker.h"

#include <exception>

#include "base/Threads.h"
#include "base/TextLog.h"

namespace wendgate {

void servePageJob(const KoL::RefType& serverContext, const RequestJob& job, const RequestHandler& handler) {
    // An earlier job that failed inside a timed step left the depth raised.
    if (job.jobTimingDepth) job.jobTimingDepth->write(0);
    try {
        std::string uriText = job.jobUri.toString();
        // The logged parameters show password values empty; the handler
        // gets them as they came.
        logFileRetrieval(serverContext, "proxy:" + uriText, job.jobParameters);
        logTimeUrl(serverContext, "request", job.jobUri);
        KoL::HttpResponse response = logTimeInterval(serverContext, "creating response for: " + uriText, [&] {
            return handler(job.jobUri, job.jobParameters, job.jobContext);
        });
        job.jobResult->set(std::move(response));
    } catch (...) {
        job.jobResult->fail(std::current_exception());
    }
}

void pageWorker(const KoL::RefType& serverContext, const JobChannel& channel, const RequestHandler& handler) {
    for (;;) {
        RequestJob job = channel->read();
        servePageJob(serverContext, job, handler);
    }
}

void startPageWorker(KoL::RefType serverContext, JobChannel channel, RequestHandler handler) {
    KoL::forkThread([serverContext = std::move(serverContext), channel = std::move(channel),
                     handler = std::move(handler)] { pageWorker(serverContext, channel, handler); });
}

}  // namespace wendgate
