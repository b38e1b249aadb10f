#pragma once
// A browser request handed from its connection thread to the page worker or
// to the chat dispatcher, and the handlers that answer it.

#include <functional>
#include <memory>

#include "base/Channel.h"
#include "http/HttpTypes.h"
#include "base/UtilTypes.h"
#include "base/Waiter.h"

namespace wendgate {

// Answers a request: (request URI, form parameters, request context) to the
// response for the browser.
using RequestHandler =
    std::function<KoL::HttpResponse(const KoL::Uri&, const KoL::OptFormParameters&, const KoL::RefType&)>;

// Filled exactly once, with the response or with the job's failure.
using JobResult = std::shared_ptr<KoL::OneShot<KoL::HttpResponse>>;

struct RequestJob {
    KoL::Uri jobUri;
    KoL::OptFormParameters jobParameters;  // absent when the request body was empty
    KoL::RefType jobContext;
    JobResult jobResult;
    // The context's timing depth: the server-wide one for a page request, a
    // fresh one for a chat-class request.
    KoL::TimingDepth jobTimingDepth;
};

using JobChannel = std::shared_ptr<KoL::Channel<RequestJob>>;

// A job with an empty result slot and the context's own timing depth.
RequestJob newRequestJob(KoL::Uri uri, KoL::OptFormParameters parameters, KoL::RefType context);

}  // namespace wendgate
