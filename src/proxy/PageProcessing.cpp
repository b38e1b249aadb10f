#include "proxy/PageProcessing.h"

#include <any>
#include <functional>
#include <memory>
#include <variant>

#include "base/ClaimedWork.h"
#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/FailureCause.h"
#include "base/TextLog.h"
#include "base/Threads.h"
#include "base/WatchedSteps.h"
#include "gamedata/PageMessages.h"
#include "kol/Command.h"
#include "kol/Http.h"
#include "proxy/AfterTheAnswer.h"
#include "proxy/PageFetchers.h"
#include "proxy/PageParameters.h"
#include "proxy/SessionRoom.h"
#include "proxy/StateReload.h"
#include "scripting/ScriptRunners.h"
#include "state/LocalTime.h"
#include "state/PageLoadLog.h"

namespace wendgate {
namespace {

using LogPlace = std::shared_ptr<KoL::OrderedHandOver::Place>;

// What the logging thread needs besides the context.
struct PageLoadRecord {
    LogPlace place;
    KoL::Waiter<KoL::ApiStatus> statusBefore;
    KoL::Waiter<KoL::ApiStatus> statusAfter;
    KoL::ZonedTime time;
    StateSnapshot stateBefore;
    StateSnapshot stateAfter;
    KoL::Uri requestedUri;
    KoL::OptFormParameters parameters;
    KoL::FetchResultType fetched;
};

std::optional<KoL::StateMaps> valueOf(const StateSnapshot& snapshot) {
    if (!snapshot) return std::nullopt;
    return *snapshot;
}

void reportLoggingFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const KoL::ConnectionException& e) {
        KoL::printLine(std::string("processpage logging error: ") + e.what());
    } catch (...) {
        KoL::printLine("processpage logging failed: " + KoL::failureText(std::current_exception()));
    }
}

// The row waits for both statuses, so it never holds up the page: after the
// answer in the thread that writes it, else in a thread of its own. It is
// handed to the log through the page load's place in the session's order, so
// rows reach the log in the order their loads began.
void startLogging(const KoL::RefType& ref, PageLoadRecord record) {
    std::function<void()> logging = [ref, record = std::move(record)]() mutable {
        LogPlace place = std::move(record.place);
        try {
            KoL::ApiStatus before = record.statusBefore();
            KoL::ApiStatus after = record.statusAfter();
            place->fill([ref, record = std::move(record), before = std::move(before),
                         after = std::move(after)]() mutable {
                try {
                    recordPageLoad(ref, before, record.time, valueOf(record.stateBefore),
                                   std::move(record.requestedUri), std::move(record.parameters),
                                   std::move(record.fetched.resultUri), std::move(record.fetched.resultBody), after,
                                   valueOf(record.stateAfter));
                } catch (...) {
                    reportLoggingFailure(std::current_exception());
                }
            });
        } catch (...) {
            place->giveUp();
            reportLoggingFailure(std::current_exception());
        }
    };
    if (!AfterTheAnswer::defer(logging)) KoL::forkThread(std::move(logging));
}

KoL::PageFetchResult processingFailurePage(const std::string& uriText, const std::exception_ptr& failure) {
    std::string text = KoL::failureText(failure);
    // The cause first: an unreachable server is no fault of process-page.lua.
    std::optional<std::string> cause = KoL::failureCause(failure);
    if (cause) KoL::printLine(*cause);
    KoL::printLine("Exception while processing page[" + uriText + "]: " + text);
    return KoL::PageFetchResult{true,
                                addErrorToPage(cause.value_or("The page could not be loaded and processed."),
                                               "process-page.lua exception: " + text, "{ Wendgate page processing. }"),
                                KoL::mkUri("/error")};
}

// What a fetched page comes to once process-page.lua ran on it (or was
// given up): its row is handed on, and the page is the script's, or the
// fetched one with the failure's box.
KoL::PageFetchResult processedPage(const KoL::RefType& ref, const KoL::Uri& uri,
                                   const KoL::OptFormParameters& parameters,
                                   const KoL::Waiter<KoL::ApiStatus>& statusBefore, const KoL::ZonedTime& time,
                                   const StateSnapshot& stateBefore, const KoL::Waiter<KoL::ApiStatus>& statusAfter,
                                   KoL::FetchResultType fetched, LogPlace& place, ScriptOutcome<std::string> outcome) {
    const std::string uriText = uri.toString();
    // Most pages change no state: the snapshot before serves again.
    StateSnapshot stateAfter = readStateSnapshot(ref, stateBefore);
    const auto* failure = std::get_if<ScriptFailure>(&outcome);
    KoL::Uri finalUri = fetched.resultUri;
    // The page as fetched goes to the row; an error page still shows it.
    std::string fetchedPage = failure ? fetched.resultBody : std::string();
    startLogging(ref, PageLoadRecord{std::move(place), statusBefore, statusAfter, time, stateBefore,
                                     std::move(stateAfter), uri, parameters, std::move(fetched)});

    if (failure) {
        std::string message = failure->message + failure->traceback + "\n";
        // The message ends in a line feed, so an empty line follows it.
        KoL::printLine("Error processing page[" + uriText + "]: " + message);
        return KoL::PageFetchResult{true,
                                    addErrorToPage(summaryOf(*failure, "process-page.lua"),
                                                   "process-page.lua error: " + message, fetchedPage),
                                    std::move(finalUri)};
    }
    debugLog(ref, [] { return "processed"; });
    return KoL::PageFetchResult{false, std::get<std::string>(std::move(outcome)), std::move(finalUri)};
}

KoL::PageFetchResult processFetchedPage(const KoL::RefType& ref, const KoL::Uri& uri,
                                        const KoL::OptFormParameters& parameters,
                                        const KoL::Waiter<KoL::ApiStatus>& statusBefore, const KoL::ZonedTime& time,
                                        const StateSnapshot& stateBefore,
                                        const KoL::Waiter<KoL::FetchResultType>& raw, LogPlace& place) {
    const std::string uriText = uri.toString();
    KoL::FetchResultType fetched = logTimeInterval(ref, "fetchpage: " + uriText, [&] { return raw(); });
    KoL::Waiter<KoL::ApiStatus> statusAfter = KoL::processingStuffOf(ref).apiStatusFetcher(ref);
    // A run given up leaves the page with the failure's box, as a stopped
    // one would; the fetched page is copied, as the run may still read it.
    KoL::Owed processing([&](KoL::TakeOver& takeOver) {
        const auto* failure = std::any_cast<ScriptFailure>(&takeOver.outcome);
        if (!failure) return;
        takeOver.outcome = processedPage(ref, uri, parameters, statusBefore, time, stateBefore, statusAfter,
                                         fetched, place, *failure);
    });
    ScriptOutcome<std::string> outcome = logTimeInterval(ref, "processing: " + uriText, [&] {
        return runProcessPageScript(ref, uri, fetched.resultUri, fetched.resultBody,
                                    scriptParameters(uri, fetched.resultUri, parameters));
    });
    return processedPage(ref, uri, parameters, statusBefore, time, stateBefore, statusAfter, std::move(fetched),
                         place, std::move(outcome));
}

}  // namespace

KoL::Waiter<KoL::PageFetchResult> processpage(const KoL::RefType& ref, const KoL::Uri& uri,
                                              const KoL::OptFormParameters& parameters) {
    debugLog(ref, [] { return "process page"; });
    // Whole: a thread given up after it took the place and before the work
    // that hands it on exists would hold every later row of the session.
    KoL::WholeWork whole;
    KoL::Waiter<KoL::ApiStatus> statusBefore = KoL::processingStuffOf(ref).apiStatusFetcher(ref);
    KoL::ZonedTime time = localZonedNow();
    StateSnapshot stateBefore = readStateSnapshot(ref);
    // A page job waits for its log's room before it is served; a job that
    // loads far more pages than that while its log cannot take them waits
    // here too, past twice the bound, as memory must stay bounded.
    KoL::SessionDataType& session = KoL::sessionDataOf(ref);
    awaitLogRoom(session, 2 * session.logRowBytes->bound());
    // Taken as the fetch is queued, so the places follow the order of the
    // loads; a load that ends before its logging thread gives its place up.
    // A row this thread keeps for after its answer must not hold up the
    // wait for a place.
    AfterTheAnswer::handOff();
    LogPlace place = session.pageLoadOrder->take();
    KoL::Waiter<KoL::FetchResultType> raw = KoL::rawFetcherOf(ref)(ref, uri, parameters);

    auto processing = std::make_shared<KoL::ClaimedWork<KoL::PageFetchResult>>([=]() mutable {
        try {
            return processFetchedPage(ref, uri, parameters, statusBefore, time, stateBefore, raw, place);
        } catch (...) {
            // Still held only when the logging was never started.
            if (place) place->giveUp();
            // A failure here too reaches the waiters rather than none.
            return processingFailurePage(uri.toString(), std::current_exception());
        }
    });
    // Processed by the thread that waits for the page, without a hand-over;
    // when the page comes before anybody waits, in a thread of its own.
    if (!KoL::adoptFetch(raw, [processing] { processing->startUnlessClaimed(); })) processing->startUnlessClaimed();
    return KoL::ClaimedWork<KoL::PageFetchResult>::waiterFor(processing);
}

KoL::ProcessingRefStuff pageFetchFunctions() {
    return KoL::ProcessingRefStuff{processpage, pageRawFetcher, KoL::fetchPage, cachedApiStatus};
}

KoL::RefType loadstate(const KoL::RefType& ref) { return reloadState(ref, pageFetchFunctions()); }

}  // namespace wendgate
