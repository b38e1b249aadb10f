/*
 * Supplies the callables a request context uses to fetch pages and read the session's status, with
 * a reader for state snapshots and a repair for one malformed tag. The fetch functions start their
 * work when called and hand back a waiter that delivers the outcome later. Chat pages go through
 * the context's raw fetcher and come back as fetched, with no script run on them.
 */
#include "proxy/PageFetchers.h"

#include "base/TextLog.h"
#include "base/Threads.h"
#include "base/Util.h"
#include "kol/Api.h"
#include "kol/Http.h"
#include "state/StateStore.h"

namespace wendgate {

KoL::Waiter<KoL::ApiStatus> cachedApiStatus(const KoL::RefType& ref) {
    KoL::ApiStatusCell cell = KoL::sessionDataOf(ref).apiStatusCache->read();
    // The cell was read above, at the call, so this waiter stays with it even if the session's
    // cache later holds another. processpage relies on that to keep the status before a load apart
    // from the one after.
    return [cell, ref] {
        return cell->with([&](std::optional<KoL::ApiStatus>& cached) {
            if (!cached) cached = KoL::getStatus(ref);
            return *cached;
        });
    };
}

KoL::Waiter<KoL::FetchResultType> pageRawFetcher(const KoL::RefType& ref, const KoL::Uri& uri,
                                                 const KoL::OptFormParameters& parameters) {
    logFileRetrieval(ref, uri, parameters);
    KoL::Waiter<KoL::FetchResultType> fetched = KoL::serverFetcherOf(ref)(ref, uri, parameters, true);
    // fetchPage's waiter completes its fetch whether or not anybody runs it;
    // any other gets a thread that does.
    if (KoL::completesWithoutWaiter(fetched)) return fetched;
    return KoL::forkWaiter(std::move(fetched));
}

KoL::Waiter<KoL::FetchResultType> chatRawFetcher(const KoL::RefType& ref, const KoL::Uri& uri,
                                                 const KoL::OptFormParameters& parameters) {
    return KoL::fetchPage(ref, uri, parameters, false);
}

KoL::Waiter<KoL::PageFetchResult> chatPageFetcher(const KoL::RefType& ref, const KoL::Uri& uri,
                                                  const KoL::OptFormParameters& parameters) {
    // Started here and not inside the waiter, so running the waiter again asks for the same
    // fetch's result instead of fetching twice.
    KoL::Waiter<KoL::FetchResultType> fetched = KoL::rawFetcherOf(ref)(ref, uri, parameters);
    return [fetched] {
        KoL::FetchResultType page = fetched();
        return KoL::PageFetchResult{false, std::move(page.resultBody), std::move(page.resultUri)};
    };
}

KoL::ProcessingRefStuff chatFetchFunctions() {
    return KoL::ProcessingRefStuff{chatPageFetcher, chatRawFetcher, KoL::fetchPage, cachedApiStatus};
}

StateSnapshot readStateSnapshot(const KoL::RefType& ref, const StateSnapshot& earlier) {
    if (!KoL::getRefStateLoaded(ref)) return nullptr;
    return KoL::stateCellOf(ref)->inspect([&](const KoL::LoadedState& state) {
        if (!state) throwNoStateLoaded();
        if (earlier && *earlier == state->second) return earlier;
        return std::make_shared<const KoL::StateMaps>(state->second);
    });
}

std::string fixFont(std::string_view text) {
    static constexpr std::string_view broken = "</fon>";
    std::string mended;
    mended.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // compare shortens its range at the end of the text, so a short tail is merely unequal. In
        // "a</fon>b" the match at index 1 moves i to 7, while a correct "</font>" differs at its
        // sixth character and is copied unchanged.
        if (text.compare(i, broken.size(), broken) == 0) {
            mended += "</font>";
            i += broken.size();
        } else {
            mended += text[i++];
        }
    }
    return mended;
}

}  // namespace wendgate
