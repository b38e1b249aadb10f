/*
 * Picks the answer by the exact type held in the outcome: any_cast on a pointer gives null on a
 * mismatch, so each test falls through instead of throwing.
 */
#include "proxy/GivenUpAnswer.h"

#include <any>
#include <string>

#include "base/UtilTypes.h"
#include "proxy/Response.h"
#include "scripting/ScriptFailure.h"

namespace wendgate {

KoL::HttpResponse givenUpAnswer(const KoL::TakeOver& takeOver) {
    if (const auto* response = std::any_cast<KoL::HttpResponse>(&takeOver.outcome)) return *response;
    if (const auto* page = std::any_cast<KoL::PageFetchResult>(&takeOver.outcome))
        return makeResponse(page->pageText, {});
    // This text stays when the outcome is empty or holds none of the three types.
    std::string why = "a script could not be stopped at its CPU limit";
    if (const auto* failure = std::any_cast<ScriptFailure>(&takeOver.outcome)) why = failure->message;
    KoL::HttpResponse response = makeResponseWithHeaders("Error:\n\n" + why, plainTextHeaders());
    response.code = {5, 0, 0};
    return response;
}

}  // namespace wendgate
