/*
 * Answers one browser request for a page: it reloads the character's state, then sends the request
 * either to a built-in page or the login, or through the default pipeline. That pipeline gets the
 * game's page, through intercept.lua when scripts may run, lets automate.lua change it and hands
 * it to the printer step. The steps share a PageRequest that requestHandler builds, and a page's
 * isErrorPage flag cuts the later steps short. Beside this, a check of the data files is started
 * in a thread of its own, limited by state that the copies of the handler share.
 */
#include "proxy/RequestHandler.h"

#include <any>
#include <variant>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/FailureCause.h"
#include "base/TextLog.h"
#include "base/Threads.h"
#include "base/WatchedSteps.h"
#include "gamedata/PageMessages.h"
#include "kol/Command.h"
#include "proxy/BuiltInPages.h"
#include "proxy/LoginHandling.h"
#include "proxy/PageParameters.h"
#include "proxy/PageProcessing.h"
#include "proxy/PrinterStep.h"
#include "proxy/RequestDispatch.h"
#include "proxy/Response.h"
#include "proxy/ServerSettings.h"
#include "proxy/StateReload.h"
#include "scripting/ScriptRunners.h"

namespace wendgate {
namespace {

// Everything one request's steps share.
struct PageRequest {
    // References to requestHandler's own arguments, so a PageRequest must not outlive that call.
    const KoL::Uri& uri;
    const KoL::OptFormParameters& form;
    // The context as it came, before the reload. The login and the second state load start from
    // it, not from the reloaded one.
    const KoL::RefType& incoming;
    KoL::RefType reloaded;
    KoL::NameValuePairs allParameters;
    std::string uriText;
    // Why the state reload failed, for the player; nothing when it did not.
    std::optional<std::string> stateFailure;

    // The fetcher returns a callable that is run at once, so each call of getpage asks the fetcher
    // again and nothing is kept from an earlier call.
    KoL::PageFetchResult getpage() const { return KoL::pageFetcherOf(reloaded)(reloaded, uri, form)(); }
};

std::string scriptErrorText(const std::string& script, const ScriptFailure& failure) {
    return script + " error: " + failure.message + "\n" + failure.traceback;
}

// A null pointer means the reload did not fail and gives nothing. Otherwise the known cause is
// preferred, and the general sentence with the failure's text stands in when no cause is found.
std::optional<std::string> stateFailureText(const std::exception_ptr& failure) {
    if (!failure) return std::nullopt;
    return KoL::failureCause(failure).value_or("The character's state could not be read: " +
                                               KoL::failureText(failure));
}

// The game page the state guard answers with: the box names why the state
// could not be read, then the guard's own message.
std::string stateErrorPage(const PageRequest& request, const std::string& page) {
    // The state can be missing without a recorded failure, hence the fallback sentence.
    return addErrorToPage(request.stateFailure.value_or("The character's state could not be read."),
                          "Error: wendgate can't read state!", page);
}

// A built-in page needs the state; while it is not loaded the game's own
// page for the path is shown instead.
KoL::HttpResponse stateGuard(SpecialPage page, const PageRequest& request) {
    // The login passes without loaded state, since there may be none before it. Its form can be
    // dereferenced because a path counts as the login only when the request has form parameters.
    if (request.reloaded.stateLoaded || page == SpecialPage::Login) {
        if (page == SpecialPage::Login) return handleLogin(request.incoming, request.uri, request.reloaded, *request.form);
        return serveBuiltInPage(page, BuiltInPageRequest{request.reloaded, request.uri, request.form,
                                                         request.allParameters});
    }
    if (request.stateFailure) KoL::printLine(*request.stateFailure);
    KoL::printLine(
        "Error: Can't read state! Don't log in for the first time in a day while in a fight or choice noncombat, "
        "and don't log in while in valhalla!");
    KoL::PageFetchResult fetched = request.getpage();
    if (fetched.isErrorPage) return makeResponse(std::move(fetched.pageText), {});
    // The test looks at the page arrived at, not the one asked for: a request for /custom-settings
    // that ends on /fight.php is answered here with the error box and without the printer step.
    if (fetched.pageUri.path == "/fight.php" || fetched.pageUri.path == "/choice.php")
        return makeResponse(stateErrorPage(request, fetched.pageText), {});
    // The player asked for a page of Wendgate's own: say why the game's
    // page came instead.
    return handlereq(request.reloaded, request.uri, fetched.pageUri, {}, request.form,
                     stateErrorPage(request, fetched.pageText));
}

KoL::PageFetchResult interceptFailurePage(const ScriptFailure& failure) {
    std::string message = scriptErrorText("intercept.lua", failure);
    KoL::printLine(message);
    // Marked as an error page, so the default pipeline answers it as it is: no second state load,
    // no automate.lua, no printer step.
    return KoL::PageFetchResult{true, addErrorToPage(summaryOf(failure, "intercept.lua"), message, "{ No page loaded. }"),
                                KoL::mkUri("/error")};
}

KoL::PageFetchResult interceptedPage(const PageRequest& request) {
    debugLog(request.reloaded, [] { return "run-intercept"; });
    // Given up, the page is the failure's; or, when the step given up was a
    // page load's, that load's page: what the script would have made of it
    // is not known, so it is answered as an error page.
    KoL::Owed intercepting([](KoL::TakeOver& takeOver) {
        // The outcome's type tells what was given up. The pointer form of any_cast yields null on
        // another type instead of throwing, so an outcome of neither type stays untouched.
        if (const auto* failure = std::any_cast<ScriptFailure>(&takeOver.outcome))
            takeOver.outcome = interceptFailurePage(*failure);
        else if (auto* page = std::any_cast<KoL::PageFetchResult>(&takeOver.outcome))
            page->isErrorPage = true;
    });
    ScriptOutcome<InterceptedPage> outcome = logTimeInterval(request.reloaded, "intercepting: " + request.uriText, [&] {
        // The method follows from whether form parameters are present at all, so an empty form
        // still counts as POST.
        return runInterceptScript(request.reloaded, request.uri, request.allParameters, request.form ? "POST" : "GET");
    });
    debugLog(request.reloaded, [] { return "ran-intercept"; });
    if (const auto* failure = std::get_if<ScriptFailure>(&outcome)) return interceptFailurePage(*failure);
    auto& page = std::get<InterceptedPage>(outcome);
    return KoL::PageFetchResult{false, std::move(page.pageText), std::move(page.pageUri)};
}

void addAutomateFailure(KoL::PageFetchResult& page, const ScriptFailure& failure) {
    std::string message = scriptErrorText("automate.lua", failure);
    KoL::printLine(message);
    // The flag makes the pipeline answer the page without the printer step; the fetched text
    // stays, with the error box added.
    page.isErrorPage = true;
    page.pageText = addErrorToPage(summaryOf(failure, "automate.lua"), message, page.pageText);
}

// automate.lua on a fetched page; a failure keeps the page with a red box
// and skips the printer step.
void automate(const KoL::RefType& context, const PageRequest& request, KoL::PageFetchResult& page) {
    debugLog(context, [] { return "run-automate"; });
    // Given up, as a failure; the page is copied, as the run may still read it.
    KoL::Owed automating([&page](KoL::TakeOver& takeOver) {
        if (const auto* failure = std::any_cast<ScriptFailure>(&takeOver.outcome)) {
            KoL::PageFetchResult failed = page;
            addAutomateFailure(failed, *failure);
            takeOver.outcome = std::move(failed);
        } else if (auto* loaded = std::any_cast<KoL::PageFetchResult>(&takeOver.outcome)) {
            loaded->isErrorPage = true;
        }
    });
    ScriptOutcome<std::string> outcome = logTimeInterval(context, "automating: " + request.uriText, [&] {
        return runAutomateScript(context, request.uri, page.pageUri, page.pageText, request.allParameters);
    });
    debugLog(context, [] { return "ran-automate"; });
    if (const auto* failure = std::get_if<ScriptFailure>(&outcome)) return addAutomateFailure(page, *failure);
    // Only the text changes. The address stays that of the fetched page, which the printer step
    // receives afterwards.
    page.pageText = std::get<std::string>(std::move(outcome));
}

// Whatever keeps the settings from the game's store, the player must still
// be able to log out; the state stays in the state database meanwhile.
void storeSettingsBeforeLogout(const KoL::RefType& ref) {
    try {
        std::string stored = storeSettingsOnServer(ref);
        KoL::printLine("stored settings on server (" + std::to_string(characterCount(stored)) + " bytes.)");
    } catch (...) {
        KoL::printLine("Could not store the settings on the server before the logout (they stay in the local "
                       "database): " +
                       KoL::failureText(std::current_exception()));
    }
}

KoL::HttpResponse defaultPipeline(const PageRequest& request) {
    debugLog(request.reloaded, [] { return "page not specifically handled"; });
    // Taken before the fetch, because the page itself can change things: a false value here makes
    // the state load again once the page has come.
    const bool firstFlag = request.reloaded.stateLoaded;
    // Has to come before the page is fetched, as fetching /logout.php is what ends the session the
    // store needs.
    if (request.uri.path == "/logout.php" && firstFlag) storeSettingsBeforeLogout(request.reloaded);
    const bool allowed = scriptsAllowed(request.reloaded);
    KoL::PageFetchResult page =
        allowed ? interceptedPage(request)
                : logTimeInterval(request.reloaded, "run getpage for: " + request.uriText, [&] { return request.getpage(); });

    KoL::RefType second = request.reloaded;
    if (!page.isErrorPage) {
        // For example, a request that began without state runs no intercept.lua, but if this load
        // succeeds, automate.lua may still run on its page. After /afterlife.php the state is
        // loaded again even though it was there.
        if (!firstFlag || page.pageUri.path == "/afterlife.php")
            second = logTimeInterval(request.reloaded, "make ref-2 for: " + request.uriText,
                                     [&] { return loadstate(request.incoming); });
        if (scriptsAllowed(second)) automate(second, request, page);
    }
    debugLog(request.reloaded, [] { return "handling"; });
    // Tested a second time because automate may have set the flag since the first test.
    if (page.isErrorPage) return makeResponse(std::move(page.pageText), {});
    return logTimeInterval(request.reloaded, "run handle request for: " + request.uriText, [&] {
        return handlereq(second, request.uri, page.pageUri, {}, request.form, page.pageText);
    });
}

}  // namespace

// The check's state lives behind a shared pointer, so copies of the object obey one limit and a
// running update keeps the state alive by itself.
DataFreshnessCheck::DataFreshnessCheck(std::function<void()> update, Clock now, KoL::ThreadStarter starter)
    : shared_(std::make_shared<Shared>()) {
    shared_->update = std::move(update);
    shared_->now = std::move(now);
    shared_->starter = std::move(starter);
}

void DataFreshnessCheck::start() const {
    const auto now = shared_->now();
    {
        std::lock_guard lock(shared_->mutex);
        // The wait counts from the start of the last update, not its end. With a wait of 60
        // seconds and an update running from 0 to 90, a request at 70 is turned away because it
        // still runs, and one at 91 starts the next.
        if (shared_->running || (shared_->lastStart && now - *shared_->lastStart < lookAgainAfter)) return;
        // Set under the same lock as the test, so two requests arriving together cannot both start
        // an update.
        shared_->running = true;
        shared_->lastStart = now;
    }
    try {
        // Called with the mutex released, since the task locks it at its end and would block for
        // ever if a starter ran it in the calling thread.
        shared_->starter([shared = shared_] {
            try {
                shared->update();
            } catch (...) {
                KoL::printErrorLine("Error while updating data files: " +
                                    KoL::failureText(std::current_exception()));
            }
            // Reached after a failed update too. lastStart is kept then, so a failing update is
            // not tried again on every request.
            std::lock_guard lock(shared->mutex);
            shared->running = false;
        });
    } catch (...) {
        // No thread now must not mean no check until a minute has passed.
        {
            std::lock_guard lock(shared_->mutex);
            shared_->running = false;
            shared_->lastStart.reset();
        }
        KoL::printErrorLine("Error while updating data files: " + KoL::failureText(std::current_exception()));
    }
}

KoL::HttpResponse requestHandler(const DataFreshnessCheck& freshness, const KoL::Uri& uri,
                                 const KoL::OptFormParameters& parameters, const KoL::RefType& ref) {
    debugLog(ref, [] { return "proxy handler"; });
    // Does not wait for the update when the starter uses another thread; this request goes on with
    // the data at hand.
    freshness.start();
    std::string uriText = uri.toString();
    StateReload reload = logTimeInterval(ref, "make ref for: " + uriText,
                                         [&] { return reloadStateTelling(ref, pageFetchFunctions()); });
    // The values follow the order of PageRequest's fields. uriText is copied, not moved, because
    // the log line below still uses it.
    PageRequest request{uri, parameters, ref, std::move(reload.context), allParameters(uri, parameters), uriText,
                        stateFailureText(reload.failure)};
    debugLog(ref, [] { return "proxy handler: state"; });
    return logTimeInterval(ref, "run handler for: " + uriText, [&] {
        if (auto page = specialPageFor(uri.path, parameters.has_value())) return stateGuard(*page, request);
        return defaultPipeline(request);
    });
}

RequestHandler pageRequestHandler(std::function<void()> update) {
    // Made once per handler, outside the lambda: one made inside it for every request would forget
    // the last start and update each time.
    DataFreshnessCheck freshness(std::move(update));
    return [freshness](const KoL::Uri& uri, const KoL::OptFormParameters& parameters, const KoL::RefType& ref) {
        return requestHandler(freshness, uri, parameters, ref);
    };
}

}  // namespace wendgate
