#include "proxy/PageProcessing.h"

#include <memory>
#include <variant>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/FailureCause.h"
#include "base/TextLog.h"
#include "base/Threads.h"
#include "gamedata/PageMessages.h"
#include "kol/Command.h"
#include "kol/Http.h"
#include "proxy/PageFetchers.h"
#include "proxy/PageParameters.h"
#include "proxy/StateReload.h"
#include "scripting/ScriptRunners.h"
#include "state/LocalTime.h"
#include "state/PageLoadLog.h"

namespace wendgate {
namespace {

// What the logging thread needs besides the context.
struct PageLoadRecord {
    KoL::Waiter<std::string> statusBefore;
    KoL::Waiter<std::string> statusAfter;
    KoL::ZonedTime time;
    std::optional<KoL::StateMaps> stateBefore;
    std::optional<KoL::StateMaps> stateAfter;
    KoL::Uri requestedUri;
    KoL::OptFormParameters parameters;
    KoL::FetchResultType fetched;
};

// The row waits for both statuses, so it never holds up the page.
void startLoggingThread(const KoL::RefType& ref, PageLoadRecord record) {
    KoL::forkThread([ref, record = std::move(record)] {
        try {
            std::string before = record.statusBefore();
            std::string after = record.statusAfter();
            recordPageLoad(ref, before, record.time, record.stateBefore, record.requestedUri, record.parameters,
                           record.fetched.resultUri, record.fetched.resultBody, after, record.stateAfter);
        } catch (const KoL::ConnectionException& e) {
            KoL::printLine(std::string("processpage logging error: ") + e.what());
        } catch (...) {
            KoL::printLine("processpage logging failed: " + KoL::failureText(std::current_exception()));
        }
    });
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

KoL::PageFetchResult processFetchedPage(const KoL::RefType& ref, const KoL::Uri& uri,
                                        const KoL::OptFormParameters& parameters,
                                        const KoL::Waiter<std::string>& statusBefore, const KoL::ZonedTime& time,
                                        const std::optional<KoL::StateMaps>& stateBefore,
                                        const KoL::Waiter<KoL::FetchResultType>& raw) {
    const std::string uriText = uri.toString();
    KoL::FetchResultType fetched = logTimeInterval(ref, "fetchpage: " + uriText, [&] { return raw(); });
    KoL::Waiter<std::string> statusAfter = KoL::processingStuffOf(ref).apiStatusFetcher(ref);
    ScriptOutcome<std::string> outcome = logTimeInterval(ref, "processing: " + uriText, [&] {
        return runProcessPageScript(ref, uri, fetched.resultUri, fetched.resultBody,
                                    scriptParameters(uri, fetched.resultUri, parameters));
    });
    std::optional<KoL::StateMaps> stateAfter = readStateSnapshot(ref);
    startLoggingThread(ref, PageLoadRecord{statusBefore, statusAfter, time, stateBefore, stateAfter, uri, parameters,
                                           fetched});

    if (const auto* failure = std::get_if<ScriptFailure>(&outcome)) {
        std::string message = failure->message + failure->traceback + "\n";
        // The message ends in a line feed, so an empty line follows it.
        KoL::printLine("Error processing page[" + uriText + "]: " + message);
        return KoL::PageFetchResult{true,
                                    addErrorToPage(summaryOf(*failure, "process-page.lua"),
                                                   "process-page.lua error: " + message, fetched.resultBody),
                                    fetched.resultUri};
    }
    debugLog(ref, [] { return "processed"; });
    return KoL::PageFetchResult{false, std::get<std::string>(std::move(outcome)), fetched.resultUri};
}

}  // namespace

KoL::Waiter<KoL::PageFetchResult> processpage(const KoL::RefType& ref, const KoL::Uri& uri,
                                              const KoL::OptFormParameters& parameters) {
    debugLog(ref, [] { return "process page"; });
    KoL::Waiter<std::string> statusBefore = KoL::processingStuffOf(ref).apiStatusFetcher(ref);
    KoL::ZonedTime time = localZonedNow();
    std::optional<KoL::StateMaps> stateBefore = readStateSnapshot(ref);
    KoL::Waiter<KoL::FetchResultType> raw = KoL::rawFetcherOf(ref)(ref, uri, parameters);

    auto slot = std::make_shared<KoL::OneShot<KoL::PageFetchResult>>();
    KoL::forkThread([=] {
        try {
            slot->set(processFetchedPage(ref, uri, parameters, statusBefore, time, stateBefore, raw));
        } catch (...) {
            try {
                slot->set(processingFailurePage(uri.toString(), std::current_exception()));
            } catch (...) {
                // Nothing is left to make a page with; the waiters get the
                // failure rather than waiting for ever.
                slot->fail(std::current_exception());
            }
        }
    });
    return KoL::waiterFor(slot);
}

KoL::ProcessingRefStuff pageFetchFunctions() {
    return KoL::ProcessingRefStuff{processpage, pageRawFetcher, KoL::fetchPage, cachedApiStatus};
}

KoL::RefType loadstate(const KoL::RefType& ref) { return reloadState(ref, pageFetchFunctions()); }

}  // namespace wendgate
