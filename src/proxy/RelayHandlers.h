#pragma once
// Pages and chat passed straight through to the game server, for as long as
// the page pipeline (scripts, state, page-load log, built-in pages, login)
// is not there: each request is fetched through its session's connection
// manager with the browser's cookie and parameters, and the final page is
// answered. These stand where the request handler and the chat handler go.

#include "http/HttpTypes.h"
#include "base/UtilTypes.h"

namespace wendgate {

// The fetch functions a relayed request carries: fetchPage as the server
// fetcher (and as the raw fetcher).
KoL::ProcessingRefStuff relayFetchFunctions();

// The game's page for the request URI, answered with the standard headers.
KoL::HttpResponse relayPageHandler(const KoL::Uri& uri, const KoL::OptFormParameters& parameters,
                                   const KoL::RefType& ref);
// The same fetch for a chat-class request, answered without header lines.
KoL::HttpResponse relayChatHandler(const KoL::Uri& uri, const KoL::OptFormParameters& parameters,
                                   const KoL::RefType& ref);

}  // namespace wendgate
