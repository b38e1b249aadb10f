#pragma once
// The records every subsystem passes around: the request context with its
// parts, the session data, the state maps and the page-load row. Records are
// values; what they share between copies (channels, cells, references) is
// held by pointer, so a modified copy of a context still reaches the same
// session.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ApiStatus.h"
#include "base/ByteBound.h"
#include "base/Channel.h"
#include "base/ExclusiveCell.h"
#include "base/OrderedWorkers.h"
#include "base/OrderedHandOver.h"
#include "base/Ref.h"
#include "base/Uri.h"
#include "base/Waiter.h"

struct sqlite3;

namespace KoL {

using UtcTime = std::chrono::system_clock::time_point;

// Ordered (name, value) pairs: form parameters, header fields.
using NameValuePairs = std::vector<std::pair<std::string, std::string>>;
using FormParameters = NameValuePairs;
using OptFormParameters = std::optional<FormParameters>;

// A queued text-log append, run later by the log-writer thread.
using LogAction = std::function<void()>;
using LogChannel = std::shared_ptr<Channel<LogAction>>;
using LogListCell = std::shared_ptr<ExclusiveCell<std::vector<std::string>>>;

using TimingDepth = std::shared_ptr<Ref<std::int64_t>>;

struct RefType;

// A session's request queue toward the game server; its items are defined by
// the connection manager.
struct RequestItemType;
using RequestQueue = std::shared_ptr<Channel<RequestItemType>>;

// What the waiter of a network fetch yields.
struct FetchResultType {
    std::string resultBody;
    Uri resultUri;
    NameValuePairs resultHeaders;
};

// The page fetcher's result: the page (after the page scripts) and its final
// URI, or an error page standing in for it.
struct PageFetchResult {
    bool isErrorPage = false;
    std::string pageText;
    Uri pageUri;
};

struct ProcessingRefStuff {
    std::function<Waiter<PageFetchResult>(const RefType&, const Uri&, const OptFormParameters&)> pageFetcher;
    std::function<Waiter<FetchResultType>(const RefType&, const Uri&, const OptFormParameters&)> rawFetcher;
    std::function<Waiter<FetchResultType>(const RefType&, const Uri&, const OptFormParameters&, bool stateChanging)>
        serverFetcher;
    std::function<Waiter<ApiStatus>(const RefType&)> apiStatusFetcher;
};

struct LogRefStuff {
    LogChannel textLogChannel;
    LogChannel httpLogChannel;
    LogListCell logListCell;
};

struct ConnectionType {
    std::optional<std::string> requestCookie;
    std::string upstreamUserAgent;
    Uri baseUri;
    RequestQueue requestQueue;
};

using StateMap = std::map<std::string, std::string>;

struct StateMaps {
    StateMap request;
    StateMap session;
    StateMap character;
    StateMap ascension;
    StateMap day;

    bool operator==(const StateMaps&) const = default;
};

struct StateKey {
    std::string characterName;
    std::int64_t ascension = 0;
    std::int64_t daysThisRun = 0;
    std::string sessionId;

    bool operator==(const StateKey&) const = default;
};

using LoadedState = std::optional<std::pair<StateKey, StateMaps>>;
using StateCell = std::shared_ptr<Ref<LoadedState>>;

// The api.php status cache: a reference to the cell current for the session.
using ApiStatusCell = std::shared_ptr<ExclusiveCell<std::optional<ApiStatus>>>;
using ApiStatusCache = std::shared_ptr<Ref<ApiStatusCell>>;
// A cell holding no status yet.
ApiStatusCell emptyApiStatusCell();

// Parsed item tables and cached Lua states belong to the script host; the
// session only holds them.
struct ItemDataLookups;
using ItemDataCache = std::shared_ptr<Ref<std::shared_ptr<const ItemDataLookups>>>;
struct CachedLuaState;
using LuaInstanceKey = std::pair<std::string, std::string>;  // script file, run level
using LuaInstanceMap = std::map<LuaInstanceKey, std::shared_ptr<CachedLuaState>>;
using LuaInstanceCache = std::shared_ptr<Ref<LuaInstanceMap>>;

// Work for the thread that owns one SQLite file; its completion reports done
// or the action's failure, and callers that do not wait ignore it.
using DatabaseAction = std::function<void(sqlite3*)>;
// An action that begins and ends a transaction of its own. The database's
// thread writes the other actions queued together in one transaction; it
// runs this one alone, after committing those queued before it.
struct OwnTransactionAction {
    std::function<void(sqlite3*)> run;
    void operator()(sqlite3* db) const { run(db); }
};
using DatabaseCompletion = Waiter<Unit>;
using DatabaseRunner = std::function<DatabaseCompletion(const RefType&, DatabaseAction)>;
// The same hand-over to the state database of a character named by the
// caller, for code that holds the state cell and must not wait for the
// api.php status: the name comes from the StateKey of the maps it writes.
using CharacterDatabaseRunner = std::function<DatabaseCompletion(const std::string& characterName, DatabaseAction)>;
// The hand-over to the page-load log of a character's ascension, named by
// the caller from the status a row was recorded with.
using LogDatabaseRunner =
    std::function<DatabaseCompletion(const std::string& characterName, std::int64_t ascension, DatabaseAction)>;

// Page loads of one session whose rows are not yet handed to the log.
inline constexpr std::uint64_t pageRowsInFlight = 16;
// What the rows of one session handed to their log and not yet written may
// hold (a row holds a whole page), while the log cannot take them: past it
// the session's next page waits before it is served, and past twice as much
// its page loads wait where they begin.
inline constexpr std::size_t logRowBytesBound = std::size_t{32} << 20;

struct SessionDataType {
    ApiStatusCache apiStatusCache;
    std::shared_ptr<Ref<UtcTime>> lastResponseTime;
    ItemDataCache itemDataCache;
    LogDatabaseRunner withLogDb;
    DatabaseRunner withStateDb;
    CharacterDatabaseRunner withCharacterStateDb;
    StateCell stateCell;
    LuaInstanceCache luaInstanceCache;
    // The scripts' asynchronous page loads: four at a time, the rest queued
    // in order.
    OrderedWorkers asyncPageLoads{4};
    // The session's page loads take their places here as they begin, so that
    // their rows reach the log in that order, whenever each row is ready.
    // Each open place holds a whole page (and soon a thread): past
    // pageRowsInFlight the next page load waits, so rows waiting for their
    // statuses cannot pile up. A place is handed on as soon as its row is
    // ready and those before it are: the log never holds it up.
    std::shared_ptr<OrderedHandOver> pageLoadOrder = std::make_shared<OrderedHandOver>(pageRowsInFlight);
    // The bytes of the session's rows handed to their log and not yet
    // written: each row holds its share until its log's actor is done with
    // it, so a log that cannot be written (another program holds it) makes
    // only this session wait, and only once its rows pass logRowBytesBound.
    std::shared_ptr<ByteBound> logRowBytes = ByteBound::make(logRowBytesBound);
    // Returns once every state database action the session handed over so
    // far has run, its writes committed. A page's connection thread calls
    // it before the page's answer goes out (not the page worker, which
    // serves every session), so that an answered page's state survives a
    // crash. Absent: nothing to wait for.
    std::function<void()> awaitStateWrites;
    // Runs the step while this process holds the page-load log of that file
    // name closed, and keeps it closed until the step ends; false, without
    // the step, while the log is open. The compression of old logs removes a
    // log only inside such a step.
    std::function<bool(const std::string& logFileName, const std::function<void()>& step)> whileLogDatabaseClosed;
};

struct OtherRefStuff {
    std::optional<ConnectionType> connectionData;  // absent in the server's own context
    std::shared_ptr<SessionDataType> sessionData;  // null in the server's own context
    TimingDepth timingDepth;
};

struct RefType {
    LogRefStuff logStuff;
    std::optional<ProcessingRefStuff> processingStuff;  // absent until a handler installs its set
    OtherRefStuff otherStuff;
    bool stateLoaded = false;
};

struct ServerSessionType {
    RequestQueue chatRequestQueue;
    RequestQueue pageRequestQueue;
    std::shared_ptr<SessionDataType> sessionDataRecord;
};

// Local time of a page load with the zone in effect at that moment.
struct ZonedTime {
    UtcTime instant;
    std::string zoneAbbreviation;  // may be empty when the zone has none
    int utcOffsetSeconds = 0;
};

// One row of the page-load table `pageloads`.
struct LogItem {
    ZonedTime time;
    std::string statusbefore;
    std::string statusafter;
    std::optional<StateMaps> statebefore;
    std::optional<StateMaps> stateafter;
    std::string sessionid;
    Uri requestedurl;
    OptFormParameters parameters;
    Uri retrievedurl;
    std::string pagetext;
};

// Accessors that reach through a context. Each fails with an InternalError
// when the part it needs is absent.
const ConnectionType& connectionOf(const RefType& ref);
SessionDataType& sessionDataOf(const RefType& ref);
const TimingDepth& timingDepthOf(const RefType& ref);
const LogChannel& textLogChannelOf(const RefType& ref);
const ProcessingRefStuff& processingStuffOf(const RefType& ref);
const decltype(ProcessingRefStuff::pageFetcher)& pageFetcherOf(const RefType& ref);
const decltype(ProcessingRefStuff::rawFetcher)& rawFetcherOf(const RefType& ref);
const decltype(ProcessingRefStuff::serverFetcher)& serverFetcherOf(const RefType& ref);
std::function<Waiter<ApiStatus>()> apiStatusFetchFor(const RefType& ref);
// The session's state cell; fails with "Invalid state while trying to read"
// unless the context's state was loaded.
const StateCell& stateCellOf(const RefType& ref);
ApiStatus runApiStatusFetcher(const RefType& ref);
void prefetchApiStatus(const RefType& ref);

}  // namespace KoL
