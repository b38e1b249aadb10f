#pragma once
// The answers the local server sends to the browser: one response record
// each, with an empty reason phrase and the headers in the order given (a
// name is written exactly as the caller spelled it).

#include <string>

#include "http/HttpTypes.h"

namespace wendgate {

// Status 200: the given headers, then the two standard headers.
KoL::HttpResponse makeResponse(std::string body, KoL::HttpHeaders headers);
// Status 200 with exactly the given headers.
KoL::HttpResponse makeResponseWithHeaders(std::string body, KoL::HttpHeaders headers);
// Status 302: the given headers (the target among them), then the two
// standard headers.
KoL::HttpResponse makeRedirectResponse(std::string body, KoL::HttpHeaders headers);

// The headers of every plain-text answer of Wendgate's own (liveness,
// loading, refusals, failures): text/plain, no-cache, and nosniff, as such
// a text may echo what a request sent and must never be read as a page.
KoL::HttpHeaders plainTextHeaders();

}  // namespace wendgate
