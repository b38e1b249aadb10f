/*
 * Packs a request into the record that a handling thread takes over and answers through its result
 * slot.
 */
#include "proxy/RequestJob.h"

#include <utility>

namespace wendgate {

RequestJob newRequestJob(KoL::Uri uri, KoL::OptFormParameters parameters, KoL::RefType context) {
    // Copied first, because the return below moves the context away.
    KoL::TimingDepth depth = context.otherStuff.timingDepth;
    return RequestJob{std::move(uri), std::move(parameters), std::move(context),
                      std::make_shared<KoL::OneShot<KoL::HttpResponse>>(), std::move(depth)};
}

}  // namespace wendgate
