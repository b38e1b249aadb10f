#include "proxy/RelayHandlers.h"

#include "kol/Http.h"
#include "proxy/Response.h"

namespace wendgate {
namespace {

// No state is loaded while pages are only relayed, so no fetch is marked as
// changing the game state: that would refetch the api.php status after
// every page for nobody to read.
std::string relayedPage(const KoL::Uri& uri, const KoL::OptFormParameters& parameters, const KoL::RefType& ref) {
    KoL::RefType relaying = ref;
    relaying.processingStuff = relayFetchFunctions();
    return KoL::serverFetcherOf(relaying)(relaying, uri, parameters, false)().resultBody;
}

}  // namespace

KoL::ProcessingRefStuff relayFetchFunctions() {
    KoL::ProcessingRefStuff functions;
    functions.serverFetcher = KoL::fetchPage;
    functions.rawFetcher = [](const KoL::RefType& ref, const KoL::Uri& uri, const KoL::OptFormParameters& parameters) {
        return KoL::fetchPage(ref, uri, parameters, false);
    };
    return functions;
}

KoL::HttpResponse relayPageHandler(const KoL::Uri& uri, const KoL::OptFormParameters& parameters,
                                   const KoL::RefType& ref) {
    return makeResponse(relayedPage(uri, parameters, ref), {});
}

KoL::HttpResponse relayChatHandler(const KoL::Uri& uri, const KoL::OptFormParameters& parameters,
                                   const KoL::RefType& ref) {
    return makeResponseWithHeaders(relayedPage(uri, parameters, ref), {});
}

}  // namespace wendgate
