/*
 * Reaches the parts of a request context and raises an InternalError where connection data,
 * session data, fetch functions or loaded state are required but absent. The fetcher accessors
 * share the check in processingStuffOf. The api.php status is fetched in two stages:
 * apiStatusFetchFor packs the call, and running it yields a waiter that blocks for the result.
 */
#include "base/UtilTypes.h"

#include "base/Exceptions.h"

namespace KoL {

const ConnectionType& connectionOf(const RefType& ref) {
    if (!ref.otherStuff.connectionData) throw InternalError("request context has no connection data");
    return *ref.otherStuff.connectionData;
}

SessionDataType& sessionDataOf(const RefType& ref) {
    if (!ref.otherStuff.sessionData) throw InternalError("request context has no session data");
    // Writable despite the const context: the session is held by pointer, so changes show in every
    // copy of the context.
    return *ref.otherStuff.sessionData;
}

const TimingDepth& timingDepthOf(const RefType& ref) { return ref.otherStuff.timingDepth; }

const LogChannel& textLogChannelOf(const RefType& ref) { return ref.logStuff.textLogChannel; }

const ProcessingRefStuff& processingStuffOf(const RefType& ref) {
    if (!ref.processingStuff) throw InternalError("no fetch functions installed in the request context");
    return *ref.processingStuff;
}

const decltype(ProcessingRefStuff::pageFetcher)& pageFetcherOf(const RefType& ref) {
    return processingStuffOf(ref).pageFetcher;
}

const decltype(ProcessingRefStuff::rawFetcher)& rawFetcherOf(const RefType& ref) {
    return processingStuffOf(ref).rawFetcher;
}

const decltype(ProcessingRefStuff::serverFetcher)& serverFetcherOf(const RefType& ref) {
    return processingStuffOf(ref).serverFetcher;
}

ApiStatusCell emptyApiStatusCell() {
    return std::make_shared<ExclusiveCell<std::optional<ApiStatus>>>(std::optional<ApiStatus>());
}

std::function<Waiter<ApiStatus>()> apiStatusFetchFor(const RefType& ref) {
    const auto& fetcher = processingStuffOf(ref).apiStatusFetcher;
    // Captures copies of the fetcher and the context, so the action may outlive the caller's
    // context. A missing fetcher set fails before this point, not when the action runs.
    return [fetcher, ref] { return fetcher(ref); };
}

const StateCell& stateCellOf(const RefType& ref) {
    if (!ref.stateLoaded) throw InternalError("Invalid state while trying to read");
    return sessionDataOf(ref).stateCell;
}

// The first call starts the fetch and returns its waiter; the second blocks for the status or
// raises the failure.
ApiStatus runApiStatusFetcher(const RefType& ref) { return apiStatusFetchFor(ref)()(); }

void prefetchApiStatus(const RefType& ref) { runApiStatusFetcher(ref); }

}  // namespace KoL
