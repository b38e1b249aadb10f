#include "kol/Http.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/ClaimedWork.h"
#include "base/Notation.h"
#include "kol/Api.h"
#include "kol/Command.h"
#include "kol/ConnectionManager.h"
#include "base/Console.h"
#include "base/SecretMask.h"
#include "base/Exceptions.h"
#include "http/Network.h"
#include "base/Util.h"
#include "http/RequestBuilding.h"
#include "base/Threads.h"
#include "base/TextLog.h"

namespace KoL {
namespace {

std::optional<std::string> firstField(const NameValuePairs& headers, std::string_view name) {
    for (const auto& [n, value] : headers)
        if (n == name) return value;
    return std::nullopt;
}

// A Set-Cookie value up to its first ";": the cookie pair alone.
std::string cookiePairOf(const std::string& setCookie) { return setCookie.substr(0, setCookie.find(';')); }

int effectivePort(const Uri& uri) {
    if (auto named = uri.portNumber()) return *named;
    return asciiLower(uri.scheme) == "https:" ? 443 : 80;
}

// The session's cookie may only go where the session's base URL points.
bool sameOrigin(const Uri& a, const Uri& b) {
    return a.authority && b.authority && asciiLower(a.scheme) == asciiLower(b.scheme) &&
           asciiLower(a.authority->host) == asciiLower(b.authority->host) && effectivePort(a) == effectivePort(b);
}

// An absolute redirect carries the cookie back to the game server itself,
// also when it moves from http to the https form of the same host (a game
// that upgrades to https would otherwise log the player out); never from
// https down to http.
bool cookieMayFollow(const Uri& target, const Uri& base) {
    if (sameOrigin(target, base)) return true;
    return target.authority && base.authority && asciiLower(base.scheme) == "http:" &&
           asciiLower(target.scheme) == "https:" && asciiLower(target.authority->host) == asciiLower(base.authority->host);
}

// A relative redirect location, resolved against the session's base URL.
// Servers sometimes send blanks in it; they are tried again as "+".
Uri relativeLocation(const std::string& location, const Uri& base) {
    auto parsed = Uri::parseReference(location);
    if (!parsed) {
        printLine("parseuriref fail: " + wendgate::quoteText(location));
        std::string mended = location;
        std::replace(mended.begin(), mended.end(), ' ', '+');
        parsed = Uri::parseReference(mended);
        if (!parsed) throw InternalError("unreadable redirect location " + wendgate::quoteText(location));
    }
    return parsed->resolvedAgainst(base);
}

// The URL as the TLS server serves it: an "http:" URL becomes "https:", and
// a port it names, the plain server's, is not the TLS one.
Uri httpsFormOf(Uri uri) {
    if (asciiLower(uri.scheme) == "http:") {
        uri.scheme = "https:";
        if (uri.authority) uri.authority->port.clear();
    }
    return uri;
}

std::string timingLabel(const Uri& uri, const OptFormParameters& parameters) {
    std::string label = uri.toString();
    if (parameters) label += " " + wendgate::loggedPairListText(*parameters);
    return label;
}

// Called when the reply has come, in the thread that handed it over (the
// connection's reader), with the fetch's waiter and whether its completion
// can run there at once, as it waits for no further reply.
using ReplyAdopter = std::function<void(const Waiter<FetchResultType>& fetched, bool completesAtOnce)>;

// A fetch's time limits, which the status behind it and the redirects it
// follows share.
using Budget = std::shared_ptr<ExchangeBudget>;

Waiter<FetchResultType> fetchFollowing(const RefType& ref, const Uri& uri, const OptFormParameters& parameters,
                                       bool stateChanging, int followUps, const Budget& budget,
                                       ReplyAdopter adopter = nullptr);

// The fetch's completion: wait for the reply, time it, follow a redirect.
FetchResultType completeFetch(const RefType& ref, const Uri& uri, const Uri& absolute,
                              const OptFormParameters& parameters, bool stateChanging, int followUps, UtcTime t0,
                              const ReplyCell& replyCell, const Budget& budget) {
    HttpReplyType reply;
    try {
        // The completion is the cell's one reader, and runs once: it takes
        // the reply rather than copying the page.
        reply = replyCell->take();
    } catch (...) {
        printLine("httpreq read exception for " + absolute.path + ": " + failureText(std::current_exception()));
        throw;
    }
    if (reply.index() == 0) throw HttpRequestException(absolute, std::get<0>(reply));
    HttpReplyRecord& record = std::get<1>(reply);

    const ConnectionType& connection = connectionOf(ref);
    UtcTime t1 = std::chrono::system_clock::now();
    UtcTime tLast = sessionDataOf(ref).lastResponseTime->exchange(t1);
    wendgate::logHttpTiming(ref, timingLabel(uri, parameters), std::max(t0, tLast), t1);

    std::optional<std::string> nextCookie = connection.requestCookie;
    if (auto setCookie = firstField(record.replyHeaders, "Set-Cookie")) {
        nextCookie = cookiePairOf(*setCookie);
        printLine("set-cookie_pipe: " + maskedCookie(*nextCookie));
    }

    if (record.replyCode[0] != 3)
        return FetchResultType{std::move(record.replyBody), record.replyUri, record.replyHeaders};

    auto location = firstField(record.replyHeaders, "Location");
    if (!location) throw InternalError("redirect without a Location field from " + absolute.path);
    NameValuePairs kept;
    for (const auto& field : record.replyHeaders)
        if (field.first == "Set-Cookie" || field.first == "Location") kept.push_back(field);

    if (auto target = Uri::parseAbsolute(*location)) {
        // One single request, never followed further; the cookie only goes
        // back to the game server itself.
        std::optional<std::string> cookie;
        if (cookieMayFollow(*target, connection.baseUri)) cookie = nextCookie;
        return httpRequest(*target, std::nullopt,
                           ConnectionTriple{cookie, connection.upstreamUserAgent, connection.baseUri},
                           budget->remaining());
    }

    Uri next = relativeLocation(*location, connection.baseUri);
    if (!sameOrigin(next, connection.baseUri)) {
        // A reference naming another host ("//host/x", or an absolute URL
        // that only parsed once its blanks were mended) must not travel on
        // the session's connection with the session's cookie: it is one
        // single request without a cookie, like any absolute redirect there.
        return httpRequest(next, std::nullopt,
                           ConnectionTriple{std::nullopt, connection.upstreamUserAgent, connection.baseUri},
                           budget->remaining());
    }
    if (followUps >= maxRelativeRedirects)
        throw InternalError("more than " + std::to_string(maxRelativeRedirects) + " relative redirects, the last to " +
                            next.toString());
    FetchResultType followed = fetchFollowing(ref, next, std::nullopt, stateChanging, followUps + 1, budget)();
    kept.insert(kept.end(), followed.resultHeaders.begin(), followed.resultHeaders.end());
    followed.resultHeaders = std::move(kept);
    return followed;
}

// The waiter fetchFollowing returns. The fetch is completed (its reply
// timed, a redirect followed) by the first thread that runs the waiter; when
// the reply comes before anybody has, in a thread of its own, unless the
// fetch was adopted: then the adopter is told instead and sees to it.
struct PendingFetch {
    struct Shared {
        std::shared_ptr<ClaimedWork<FetchResultType>> completion;
        std::mutex mutex;
        bool replied = false;
        std::function<void()> adopter;
    };
    std::shared_ptr<Shared> shared;

    FetchResultType operator()() const { return shared->completion->outcome(); }
};

// A redirect is followed with a further request of the session: its
// completion waits for that one's reply.
bool completesAtOnce(const std::optional<StatusCode>& code) { return !code || (*code)[0] != 3; }

void replyCame(PendingFetch::Shared& shared) {
    std::function<void()> adopter;
    {
        std::lock_guard lock(shared.mutex);
        shared.replied = true;
        adopter = shared.adopter;
    }
    if (adopter) adopter();
    else shared.completion->startUnlessClaimed();
}

// The page text when the fetch ended on the requested path.
std::string checkedPage(const std::string& url, const std::string& page, const Uri& finalUri) {
    if (finalUri.path == mkUri(url).path) return page;
    if (finalUri.path == "/maint.php" || finalUri.path == "/login.php") throw NotLoggedInException();
    printLine("got uri: " + finalUri.toString() + " when raw-getting " + url);
    throw UrlMismatchException(url, finalUri);
}

// The status behind a state-changing fetch, for the cell that fetch made.
// The cell is held (its readers wait) from now until the status is in it, as
// a waiter fetching it would hold it; the request goes right behind the
// page's, and the reply is read into the cell by the connection's reader as
// it comes, so no thread waits for it meanwhile (a redirect, which waits for
// a further reply, is followed in a thread of its own).
void refetchStatusInto(const RefType& ref, const ApiStatusCell& cell, std::optional<ApiStatus> previous,
                       const Budget& budget) {
    cell->take();  // the cell is new: it holds nothing yet
    const std::string url = statusQueryUrl();
    auto noThread = []() -> FetchResultType { throw InternalError("no thread to follow the redirect in"); };
    auto finish = [cell, url, previous = std::move(previous)](const Waiter<FetchResultType>& fetched) {
        std::optional<ApiStatus> status;
        try {
            FetchResultType reply = fetched();
            status = readStatusReply(checkedPage(url, reply.resultBody, reply.resultUri), previous);
        } catch (const ConnectionException& e) {
            printLine(std::string("status retrieval connection error: ") + e.what());
        } catch (...) {
        }
        cell->put(std::move(status));
    };
    try {
        fetchFollowing(ref, mkUri(url), std::nullopt, false, 0, budget,
                       [finish, noThread](const Waiter<FetchResultType>& fetched, bool atOnce) {
                           if (atOnce) return finish(fetched);
                           try {
                               forkThread([finish, fetched] { finish(fetched); });
                           } catch (...) {
                               // The cell gets no status, and its next reader
                               // fetches one.
                               finish(noThread);
                           }
                       });
    } catch (...) {
        cell->put(std::nullopt);
        throw;
    }
}

Waiter<FetchResultType> fetchFollowing(const RefType& ref, const Uri& uri, const OptFormParameters& parameters,
                                       bool stateChanging, int followUps, const Budget& budget,
                                       ReplyAdopter adopter) {
    const ConnectionType& connection = connectionOf(ref);
    SessionDataType& session = sessionDataOf(ref);
    // A fresh cell holding no status; whoever holds the old cell keeps it.
    ApiStatusCell statusCell;
    std::optional<ApiStatus> previousStatus;
    if (stateChanging) {
        statusCell = emptyApiStatusCell();
        // The status before it, unless it is being fetched just now.
        if (auto held = session.apiStatusCache->exchange(statusCell)->tryRead()) previousStatus = std::move(*held);
    }
    UtcTime t0 = std::chrono::system_clock::now();
    Uri absolute = uri.resolvedAgainst(connection.baseUri);
    auto [requestUri, request] =
        mkRequest(connection.upstreamUserAgent, connection.requestCookie, absolute, parameters);

    auto replyCell = std::make_shared<ExclusiveCell<HttpReplyType>>();
    auto shared = std::make_shared<PendingFetch::Shared>();
    shared->completion = std::make_shared<ClaimedWork<FetchResultType>>(
        [=] {
            return completeFetch(ref, uri, absolute, parameters, stateChanging, followUps, t0, replyCell, budget);
        });
    ReplyHook onReply = [shared](const std::optional<StatusCode>&) { replyCame(*shared); };
    if (adopter)
        onReply = [adopter, shared](const std::optional<StatusCode>& code) {
            adopter(PendingFetch{shared}, completesAtOnce(code));
        };
    queueRequestItem(connection.requestQueue,
                     RequestItemType{requestUri, request, replyCell, ref, std::move(onReply), budget});

    // The fetch is not affected by a failure of the status behind it.
    if (stateChanging) {
        try {
            refetchStatusInto(ref, statusCell, std::move(previousStatus), budget);
        } catch (const ConnectionException& e) {
            printLine(std::string("status retrieval connection error: ") + e.what());
        } catch (...) {
        }
    }
    return PendingFetch{shared};
}

}  // namespace

Waiter<FetchResultType> fetchPage(const RefType& ref, const Uri& uri, const OptFormParameters& parameters,
                                  bool stateChanging) {
    return fetchFollowing(ref, uri, parameters, stateChanging, 0, std::make_shared<ExchangeBudget>());
}

bool completesWithoutWaiter(const Waiter<FetchResultType>& waiter) { return waiter.target<PendingFetch>(); }

bool adoptFetch(const Waiter<FetchResultType>& waiter, std::function<void()> onReply) {
    const auto* pending = waiter.target<PendingFetch>();
    if (!pending) return false;
    bool replied;
    {
        std::lock_guard lock(pending->shared->mutex);
        replied = pending->shared->replied;
        if (!replied) pending->shared->adopter = onReply;
    }
    if (replied) onReply();
    return true;
}

std::pair<std::string, Uri> fetchGet(const std::string& url, const RefType& ref) {
    PageFetchResult page = pageFetcherOf(ref)(ref, mkUri(url), std::nullopt)();
    return {page.pageText, page.pageUri};
}

std::pair<std::string, Uri> fetchPost(const std::string& url, const FormParameters& parameters, const RefType& ref) {
    PageFetchResult page = pageFetcherOf(ref)(ref, mkUri(url), parameters)();
    return {page.pageText, page.pageUri};
}

std::string rawGet(const std::string& url, const RefType& ref) {
    FetchResultType fetched = rawFetcherOf(ref)(ref, mkUri(url), std::nullopt)();
    return checkedPage(url, fetched.resultBody, fetched.resultUri);
}

std::string rawGetPage(const std::string& url, const RefType& ref) {
    FetchResultType fetched = serverFetcherOf(ref)(ref, mkUri(url), std::nullopt, false)();
    return checkedPage(url, fetched.resultBody, fetched.resultUri);
}

std::string rawPost(const std::string& url, const FormParameters& parameters, const RefType& ref) {
    auto [page, finalUri] = fetchPost(url, parameters, ref);
    std::string requestedPath = mkUri(url).path;
    if (finalUri.path == requestedPath) return page;
    printLine("got uri: " + finalUri.path + " when posting " + requestedPath);
    throw UrlMismatchException(url, finalUri);
}

FetchResultType httpRequest(const Uri& uri, const OptFormParameters& parameters, const ConnectionTriple& connection,
                            const ExchangeLimits& limits) {
    Uri absolute = uri.resolvedAgainst(connection.baseUri);
    SingleReplyType reply =
        doHTTPreq(mkRequest(connection.userAgent, connection.cookie, absolute, parameters), std::nullopt, limits);
    if (auto setCookie = firstField(reply.replyHeaders, "Set-Cookie"))
        printLine("set-cookie_single: " + maskedCookie(cookiePairOf(*setCookie)));
    return FetchResultType{reply.replyBody, absolute, reply.replyHeaders};
}

FetchResultType httpsRequest(const Uri& uri, const OptFormParameters& parameters, const ConnectionTriple& connection) {
    Uri absolute = httpsFormOf(uri.resolvedAgainst(connection.baseUri));
    SingleReplyType reply = doHTTPSreq(mkRequest(connection.userAgent, connection.cookie, absolute, parameters));
    NameValuePairs cookies;
    for (const auto& field : reply.replyHeaders)
        if (field.first == "Set-Cookie") cookies.push_back(field);
    return FetchResultType{reply.replyBody, absolute, std::move(cookies)};
}

}  // namespace KoL
