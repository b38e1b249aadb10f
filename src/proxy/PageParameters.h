#pragma once
// The parameter lists the page pipeline hands on: what a built-in page and
// the request scripts see, and what the page scripts see. Duplicate names
// stay; a lookup takes the first.

#include <optional>
#include <string>
#include <string_view>

#include "base/UtilTypes.h"

namespace wendgate {

// The request URI's query parameters, then the form-body parameters.
KoL::NameValuePairs allParameters(const KoL::Uri& requestUri, const KoL::OptFormParameters& form);
// The request URI's query parameters, then the final URI's, then the
// form-body parameters.
KoL::NameValuePairs scriptParameters(const KoL::Uri& requestUri, const KoL::Uri& finalUri,
                                     const KoL::OptFormParameters& form);

std::optional<std::string> firstParameter(const KoL::NameValuePairs& parameters, std::string_view name);

}  // namespace wendgate
