/*
 * Builds the response records sent to the browser, differing in status and in whether the standard
 * headers are added. Bodies and headers are moved in, and the reason phrase stays empty.
 */
#include "proxy/Response.h"

namespace wendgate {
namespace {

KoL::HttpResponse withStandardHeaders(KoL::StatusCode code, std::string body, KoL::HttpHeaders headers) {
    // Appended without looking for a Content-Type already in the list, so a caller that brings its
    // own uses makeResponseWithHeaders, or the answer carries two.
    headers.push_back({"Content-Type", "text/html; charset=UTF-8"});
    headers.push_back({"Cache-Control", "no-cache"});
    return KoL::HttpResponse{code, "", std::move(headers), std::move(body)};
}

}  // namespace

KoL::HttpResponse makeResponse(std::string body, KoL::HttpHeaders headers) {
    return withStandardHeaders({2, 0, 0}, std::move(body), std::move(headers));
}

KoL::HttpResponse makeResponseWithHeaders(std::string body, KoL::HttpHeaders headers) {
    return KoL::HttpResponse{{2, 0, 0}, "", std::move(headers), std::move(body)};
}

KoL::HttpResponse makeRedirectResponse(std::string body, KoL::HttpHeaders headers) {
    return withStandardHeaders({3, 0, 2}, std::move(body), std::move(headers));
}

KoL::HttpHeaders plainTextHeaders() {
    return {{"Content-Type", "text/plain; charset=UTF-8"}, {"Cache-Control", "no-cache"},
            {"X-Content-Type-Options", "nosniff"}};
}

}  // namespace wendgate
