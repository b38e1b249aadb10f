#pragma once
// The fetch functions a request context carries, but for the page
// processing itself: the raw fetch of page requests, the session's cached
// api.php status, and the chat set, which fetches without scripts, log rows
// or status refetches. Every waiter here may be run any number of times,
// by any thread, with the same outcome.

#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "base/UtilTypes.h"

namespace wendgate {

// The status in the session's status cell current at the call. Running the
// waiter holds that cell while it fetches the status (once) when the cell has
// none; a failed fetch leaves the cell empty for the next run.
KoL::Waiter<KoL::ApiStatus> cachedApiStatus(const KoL::RefType& ref);

// Writes the files-downloaded line and starts a state-changing fetch through
// the context's server fetcher; the waiter yields the page or raises the
// fetch's failure.
KoL::Waiter<KoL::FetchResultType> pageRawFetcher(const KoL::RefType& ref, const KoL::Uri& uri,
                                                 const KoL::OptFormParameters& parameters);

// A fetch that leaves the status cache alone.
KoL::Waiter<KoL::FetchResultType> chatRawFetcher(const KoL::RefType& ref, const KoL::Uri& uri,
                                                 const KoL::OptFormParameters& parameters);
// The context's raw fetch as a page; never an error page.
KoL::Waiter<KoL::PageFetchResult> chatPageFetcher(const KoL::RefType& ref, const KoL::Uri& uri,
                                                  const KoL::OptFormParameters& parameters);
KoL::ProcessingRefStuff chatFetchFunctions();

// The session's state maps as they are now, shared and never changed
// (null when the request's state is not loaded). Fails when the context is
// marked loaded but the cell is empty. When they are still those of
// `earlier`, that snapshot is returned again, so a copy is made only when the
// state changed.
using StateSnapshot = std::shared_ptr<const KoL::StateMaps>;
StateSnapshot readStateSnapshot(const KoL::RefType& ref, const StateSnapshot& earlier = nullptr);

// Mends the game's broken closing tag "</fon>" into "</font>".
std::string fixFont(std::string_view text);

}  // namespace wendgate
