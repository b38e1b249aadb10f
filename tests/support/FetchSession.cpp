/*
 * Sets up what the KoL fetch functions need for requests to one base URL: log channels, connection
 * data, a status cache and the fetchers. The constructor moves the whole process into a temporary
 * directory, so sessions whose lifetimes overlap share that setting and must end in reverse order
 * of creation. Queued HTTP log actions run when the log is asked for.
 */
#include "support/FetchSession.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kol/Api.h"
#include "kol/ConnectionManager.h"
#include "kol/Http.h"

namespace testsupport {

using namespace KoL;

FetchSession::FetchSession(const std::string& baseUrl, std::optional<std::string> cookie,
                           ConnectionManagerOptions options)
    : previousDirectory_(std::filesystem::current_path()) {
    // The log actions write relative to the working directory.
    std::filesystem::current_path(workDir_.path());
    ref.logStuff.textLogChannel = std::make_shared<Channel<LogAction>>();
    ref.logStuff.httpLogChannel = std::make_shared<Channel<LogAction>>();
    ref.otherStuff.timingDepth = std::make_shared<Ref<std::int64_t>>(0);

    ConnectionType connection;
    connection.requestCookie = std::move(cookie);
    connection.upstreamUserAgent = "test-agent";
    // baseUrl must be an absolute URI, because the parse result is dereferenced directly.
    connection.baseUri = *Uri::parseAbsolute(baseUrl);
    connection.requestQueue = connectionManager(baseUrl, std::move(options));
    ref.otherStuff.connectionData = connection;

    auto data = std::make_shared<SessionDataType>();
    data->apiStatusCache = std::make_shared<Ref<ApiStatusCell>>(emptyApiStatusCell());
    data->lastResponseTime = std::make_shared<Ref<UtcTime>>(std::chrono::system_clock::now());
    ref.otherStuff.sessionData = data;

    ProcessingRefStuff fetchers;
    fetchers.serverFetcher = fetchPage;
    fetchers.rawFetcher = [](const RefType& r, const Uri& uri, const OptFormParameters& form) {
        return fetchPage(r, uri, form, false);
    };
    // The fetch is requested at once; only waiting for it and repacking its result are left to the
    // returned waiter.
    fetchers.pageFetcher = [](const RefType& r, const Uri& uri, const OptFormParameters& form) {
        Waiter<FetchResultType> fetched = fetchPage(r, uri, form, true);
        return memoWaiter<PageFetchResult>([fetched] {
            FetchResultType page = fetched();
            return PageFetchResult{false, page.resultBody, page.resultUri};
        });
    };
    // The cell is picked when the fetcher is called, not when the waiter runs. The first waiter to
    // find it empty stores the status and later ones reuse it; if getStatus throws, nothing is
    // stored.
    fetchers.apiStatusFetcher = [](const RefType& r) {
        ApiStatusCell cell = sessionDataOf(r).apiStatusCache->read();
        return memoWaiter<ApiStatus>([cell, r] {
            return cell->with([&](std::optional<ApiStatus>& cached) {
                if (!cached) cached = getStatus(r);
                return *cached;
            });
        });
    };
    ref.processingStuff = fetchers;
}

// The body runs before workDir_ is destroyed, so the process has already left that directory.
FetchSession::~FetchSession() { std::filesystem::current_path(previousDirectory_); }

// Never fetches: a cell that cannot be read right now and one without a status both give nullopt.
std::optional<std::string> FetchSession::cachedStatus() {
    auto held = session().apiStatusCache->read()->tryRead();
    if (!held || !*held) return std::nullopt;
    return (*held)->text();
}

// The queued actions must run before the file is opened, as they write it. With no file the result
// is empty.
std::vector<std::string> FetchSession::httpLogLines() {
    for (auto& action : ref.logStuff.httpLogChannel->drain())
        action();
    std::ifstream in(workDir_.file("http-log.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace testsupport
