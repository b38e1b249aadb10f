// The built-in pages that answer through the scripts or the log reports.
#include <any>
#include <variant>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/TextLog.h"
#include "base/WatchedSteps.h"
#include "gamedata/PageMessages.h"
#include "kol/Command.h"
#include "proxy/BuiltInPages.h"
#include "proxy/PrinterStep.h"
#include "proxy/Response.h"
#include "scripting/ScriptRunners.h"
#include "state/CustomLogsPage.h"
#include "state/StateStore.h"

namespace wendgate {

KoL::HttpResponse logsPage(const BuiltInPageRequest& request) {
    // A request that names no log is not turned away here: customLogsPage then gets an empty
    // optional and has to answer for it.
    return plainAnswer(customLogsPage(logNameOf(request.uri)));
}

KoL::HttpResponse settingsPage(const BuiltInPageRequest& request) {
    // The change comes before the page is built, so the page is made with the new value already
    // set. An unrecognized action throws here, and then no page is built at all.
    applySettingsAction(request);
    // Nothing was fetched from the game, so the request's own address also stands as the page's
    // address, and a fixed text takes the place of the page text.
    return handlereq(request.ref, request.uri, request.uri, {}, request.form, "Empty page.");
}

KoL::HttpResponse automationScriptPage(const BuiltInPageRequest& request) {
    // Only a stored value of exactly "no" turns the script off; an unset variable or any other
    // text lets it run.
    if (getState(request.ref, "character", "run automation scripts") == std::optional<std::string>("no"))
        return plainAnswer(
            "Automation is currently disabled (scripts are not allowed to download pages). Go to the wendgate "
            "settings to change it.");
    debugLog(request.ref, [] { return "run-intercept"; });
    // Shared by the ordinary failure below and the take-over, so both print the same console
    // message and build the same error page.
    auto failurePage = [](const ScriptFailure& failure) {
        std::string message = "intercept.lua error: " + failure.message + "\n" + failure.traceback;
        KoL::printLine(message);
        return InterceptedPage{
            addErrorToPage(summaryOf(failure, "intercept.lua"), message, "{ Wendgate automation script. }"),
            KoL::mkUri("/error")};
    };
    // Given up, the failure's page is answered without the printer step,
    // which a take-over does not run (a page load's page given up, as it is).
    KoL::Owed intercepting([&](KoL::TakeOver& takeOver) {
        // An outcome that holds anything other than a ScriptFailure is left as it was.
        if (const auto* failure = std::any_cast<ScriptFailure>(&takeOver.outcome))
            takeOver.outcome = makeResponse(failurePage(*failure).pageText, {});
    });
    // The method is derived from the presence of the form, so a request that arrives without one
    // is reported to the script as GET.
    ScriptOutcome<InterceptedPage> outcome =
        runInterceptScript(request.ref, request.uri, request.allParameters, request.form ? "POST" : "GET");
    debugLog(request.ref, [] { return "ran-intercept"; });
    InterceptedPage page;
    // A script failure does not end the request: its error page goes on through handlereq like a
    // script's own page, with "/error" as the page address while the request address stays
    // unchanged.
    if (const auto* failure = std::get_if<ScriptFailure>(&outcome)) page = failurePage(*failure);
    else page = std::get<InterceptedPage>(std::move(outcome));
    debugLog(request.ref, [] { return "handling"; });
    return handlereq(request.ref, request.uri, page.pageUri, {}, request.form, page.pageText);
}

KoL::HttpResponse serveBuiltInPage(SpecialPage page, const BuiltInPageRequest& request) {
    // The check stands ahead of the switch so that no page function runs before it. The refusal
    // goes out through plainAnswer and therefore has status 200.
    if (requiresPwd(page) && !pwdCheck(request.ref, request.allParameters)) return plainAnswer("Invalid pwd field");
    switch (page) {
        case SpecialPage::ClearLuaScriptCache:
            return clearLuaScriptCachePage(request);
        case SpecialPage::LoadSettings:
            return loadSettingsPage(request);
        case SpecialPage::Logs:
            return logsPage(request);
        case SpecialPage::Settings:
            return settingsPage(request);
        case SpecialPage::StoreSettings:
            return storeSettingsPage(request);
        case SpecialPage::AutomationScript:
            return automationScriptPage(request);
        case SpecialPage::Login:
            break;
    }
    // Reached by the login case, and by any value that has no case above, since the switch has no
    // default.
    throw KoL::InternalError("the login form is not a built-in page");
}

}  // namespace wendgate
