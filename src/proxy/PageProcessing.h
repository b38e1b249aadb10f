#pragma once
// The page set of fetch functions, which every page request carries once its
// state was reloaded: each page the pipeline or a script fetches is fetched
// in the background, rewritten by process-page.lua (or replaced by an error
// page when that fails) and recorded as a row of the ascension's page-load
// log once both statuses are in (after the answer when a connection thread
// serves the page, else by a thread of its own), while the caller holds
// only a waiter.

#include "base/UtilTypes.h"

namespace wendgate {

// Starts the fetch and returns at once. The waiter yields the processed page
// at its final URI; the fetched page with a red box at its final URI when
// process-page.lua returned an error; or an error page at "/error" when the
// fetch or the processing failed. Failures before the fetch is started
// reach the caller.
KoL::Waiter<KoL::PageFetchResult> processpage(const KoL::RefType& ref, const KoL::Uri& uri,
                                              const KoL::OptFormParameters& parameters);

// processpage, pageRawFetcher, fetchPage and cachedApiStatus.
KoL::ProcessingRefStuff pageFetchFunctions();

// reloadState with the page set.
KoL::RefType loadstate(const KoL::RefType& ref);

}  // namespace wendgate
