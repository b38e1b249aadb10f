/*
 * Fetches the game's page in the calling thread and passes its text on, changed or not according
 * to the request path. A script failure is absorbed here, while a fetch failure leaves as an
 * exception.
 */
#include "proxy/ChatHandler.h"

#include <any>
#include <variant>

#include "base/Console.h"
#include "base/WatchedSteps.h"
#include "proxy/PageFetchers.h"
#include "proxy/PageParameters.h"
#include "proxy/Response.h"
#include "scripting/ScriptRunners.h"

namespace wendgate {

KoL::HttpResponse chatHandler(const KoL::Uri& uri, const KoL::OptFormParameters& parameters, const KoL::RefType& ref) {
    // The caller's context is const, so the chat fetch functions go into a copy, which the script
    // run below gets as well.
    KoL::RefType chat = ref;
    chat.processingStuff = chatFetchFunctions();
    KoL::PageFetchResult page = KoL::pageFetcherOf(chat)(chat, uri, parameters)();

    std::string text = std::move(page.pageText);
    // The requested path decides, not page.pageUri, where the fetch ended.
    if (uri.path == "/newchatmessages.php") {
        auto reportFailure = [](const ScriptFailure& failure) {
            KoL::printLine("chat error: " + failure.message + "\n" + failure.traceback);
        };
        // Given up, as a failure: the messages go as they came.
        KoL::Owed chatting([&](KoL::TakeOver& takeOver) {
            const auto* failure = std::any_cast<ScriptFailure>(&takeOver.outcome);
            if (!failure) return;
            reportFailure(*failure);
            takeOver.outcome = makeResponseWithHeaders(text, {});
        });
        // The text is passed without a move because the take-over and the failure branch both
        // still send it.
        ScriptOutcome<std::string> outcome =
            runChatScript(chat, uri, page.pageUri, text, scriptParameters(uri, page.pageUri, parameters));
        if (const auto* failure = std::get_if<ScriptFailure>(&outcome)) reportFailure(*failure);
        else text = std::get<std::string>(std::move(outcome));
    } else if (uri.path == "/submitnewchat.php") {
        text = fixFont(text);
    }
    return makeResponseWithHeaders(std::move(text), {});
}

}  // namespace wendgate
