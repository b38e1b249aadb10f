#pragma once
// The last step of every ordinary page answer: printer.lua renders the page
// and the answer is built with the standard headers.

#include <string>

#include "base/UtilTypes.h"
#include "http/HttpTypes.h"

namespace wendgate {

// Status 200 with the extra headers, then Content-Type and Cache-Control. A
// failing printer.lua puts its message in a red box on the page and prints
// nothing.
KoL::HttpResponse handlereq(const KoL::RefType& ref, const KoL::Uri& requestUri, const KoL::Uri& finalUri,
                            const KoL::HttpHeaders& extraHeaders, const KoL::OptFormParameters& parameters,
                            const std::string& pageText);

}  // namespace wendgate
