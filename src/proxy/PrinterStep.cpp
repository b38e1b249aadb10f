/*
 * Runs printer.lua on a processed page and wraps what it returns in the final response. A script
 * failure does not fail the request: the page that went in comes back with an error box added, and
 * it gets the same extra headers as a printed one.
 */
#include "proxy/PrinterStep.h"

#include <any>
#include <variant>

#include "base/TextLog.h"
#include "base/WatchedSteps.h"
#include "gamedata/PageMessages.h"
#include "proxy/PageParameters.h"
#include "proxy/Response.h"
#include "scripting/ScriptRunners.h"

namespace wendgate {

KoL::HttpResponse handlereq(const KoL::RefType& ref, const KoL::Uri& requestUri, const KoL::Uri& finalUri,
                            const KoL::HttpHeaders& extraHeaders, const KoL::OptFormParameters& parameters,
                            const std::string& pageText) {
    debugLog(ref, [] { return "handlereq"; });
    auto failurePage = [&](const ScriptFailure& failure) {
        return addErrorToPage(summaryOf(failure, "printer.lua"),
                              "printer.lua error: " + failure.message + "\n" + failure.traceback, pageText);
    };
    // Given up, as a failure (a page load's page given up is answered as it is).
    KoL::Owed printing([&](KoL::TakeOver& takeOver) {
        // Any other kind of outcome gives a null pointer here and stays as it is. The response is
        // complete before the assignment destroys the failure it was built from.
        if (const auto* failure = std::any_cast<ScriptFailure>(&takeOver.outcome))
            takeOver.outcome = makeResponse(failurePage(*failure), extraHeaders);
    });
    ScriptOutcome<std::string> outcome = logTimeInterval(ref, "printing: " + requestUri.toString(), [&] {
        return runPrinterScript(ref, requestUri, finalUri, pageText, scriptParameters(requestUri, finalUri, parameters));
    });
    std::string text;
    // Both branches only settle the text, so one makeResponse call below serves success and
    // failure.
    if (const auto* failure = std::get_if<ScriptFailure>(&outcome))
        text = failurePage(*failure);
    else
        text = std::get<std::string>(std::move(outcome));
    return logTimeInterval(ref, "making response", [&] { return makeResponse(std::move(text), extraHeaders); });
}

}  // namespace wendgate
