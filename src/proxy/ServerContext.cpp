/*
 * Assembles the context for work that belongs to no browser request, leaving its connection and
 * session parts empty.
 */
#include "proxy/ServerContext.h"

namespace wendgate {

KoL::RefType makeServerContext(const KoL::LogChannel& logWriterChannel, const KoL::LogListCell& logListCell,
                               const KoL::TimingDepth& serverTimingDepth) {
    KoL::RefType context;
    // One channel fills both writer slots, so both kinds of entry reach the same writer.
    context.logStuff = KoL::LogRefStuff{logWriterChannel, logWriterChannel, logListCell};
    context.processingStuff = std::nullopt;
    context.otherStuff = KoL::OtherRefStuff{std::nullopt, nullptr, serverTimingDepth};
    context.stateLoaded = false;
    return context;
}

}  // namespace wendgate
