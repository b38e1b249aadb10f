#pragma once
// Page fetching: the session's door to the game server. `fetchPage` queues
// a request on the session's connection manager with the session's cookie
// and returns a waiter at once; the thread that runs the waiter first (or,
// when the reply comes before anybody does, a thread of its own) times the
// reply in "http-log.txt" and follows redirects. Around it sit the fetches by URL
// text that the rest of the system calls, and the single requests on
// connections of their own used by the login and absolute redirects.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/UtilTypes.h"
#include "base/Waiter.h"
#include "http/ExchangeLimits.h"

namespace KoL {

// How many relative redirects one fetch follows before it fails.
inline constexpr int maxRelativeRedirects = 20;

// The connection data a single request is made with.
struct ConnectionTriple {
    std::optional<std::string> cookie;
    std::string userAgent;
    Uri baseUri;
};

// The network fetch (the serverFetcher of both sets of fetch functions).
// The URI is absolute or relative to the session's base URL; parameters make
// a form POST. A state-changing fetch empties the session's status cache
// first and refetches the status behind its request. The fetch is one page
// for the time limits (its ExchangeBudget): its request, the redirects it
// follows and the status behind it are all done within the reply limit
// from its start, their connection attempts within one connect allowance.
// Every run of the waiter yields the same result, or raises the same
// failure (HttpRequestException when the request itself failed).
Waiter<FetchResultType> fetchPage(const RefType& ref, const Uri& uri, const OptFormParameters& parameters,
                                  bool stateChanging);

// Whether the waiter is fetchPage's, which completes its fetch in a thread
// of its own when its reply comes before anybody runs it.
bool completesWithoutWaiter(const Waiter<FetchResultType>& waiter);
// For a waiter of fetchPage: the caller takes over seeing that the fetch is
// completed (it will run the waiter, or have it run). `onReply` runs when
// the reply has come (at once when it already has), in the thread that
// handed the reply over, instead of the completion's own thread starting:
// it must be short. False, and nothing done, for any other waiter.
bool adoptFetch(const Waiter<FetchResultType>& waiter, std::function<void()> onReply);

// Through the context's page fetcher (page scripts and page-load log): the
// page text and its URI, or those of the error page standing in for it.
std::pair<std::string, Uri> fetchGet(const std::string& url, const RefType& ref);
std::pair<std::string, Uri> fetchPost(const std::string& url, const FormParameters& parameters, const RefType& ref);

// Fetches that must end on the requested path (only paths are compared).
// rawGet goes through the raw fetcher, rawGetPage through the server
// fetcher; ending on "/maint.php" or "/login.php" raises
// NotLoggedInException, any other path UrlMismatchException.
std::string rawGet(const std::string& url, const RefType& ref);
std::string rawGetPage(const std::string& url, const RefType& ref);
// Posts through the page fetcher; any other final path raises
// UrlMismatchException.
std::string rawPost(const std::string& url, const FormParameters& parameters, const RefType& ref);

// One request on a connection of its own (doHTTPreq), the URI resolved
// against the base URI, within the limits; redirects are returned, not
// followed.
FetchResultType httpRequest(const Uri& uri, const OptFormParameters& parameters, const ConnectionTriple& connection,
                            const ExchangeLimits& limits = {});
// The same over TLS (doHTTPSreq) to the URL's https form (an "http:" URL's
// scheme and port are the plain server's: "https:" and port 443 instead);
// only the reply's "Set-Cookie" fields are kept.
FetchResultType httpsRequest(const Uri& uri, const OptFormParameters& parameters, const ConnectionTriple& connection);

}  // namespace KoL
