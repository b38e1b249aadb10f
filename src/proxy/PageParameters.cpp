/*
 * Builds flat parameter lists by appending query and form pairs in a fixed order, which also
 * decides which duplicate a lookup finds.
 */
#include "proxy/PageParameters.h"

#include "base/Util.h"

namespace wendgate {
namespace {

void appendQueryOf(KoL::NameValuePairs& list, const KoL::Uri& uri) {
    // A URI without query parameters adds nothing, so the lists need no special case for it.
    if (auto query = KoL::uriQueryParams(uri)) list.insert(list.end(), query->begin(), query->end());
}

void appendForm(KoL::NameValuePairs& list, const KoL::OptFormParameters& form) {
    if (form) list.insert(list.end(), form->begin(), form->end());
}

}  // namespace

KoL::NameValuePairs allParameters(const KoL::Uri& requestUri, const KoL::OptFormParameters& form) {
    KoL::NameValuePairs list;
    appendQueryOf(list, requestUri);
    appendForm(list, form);
    return list;
}

KoL::NameValuePairs scriptParameters(const KoL::Uri& requestUri, const KoL::Uri& finalUri,
                                     const KoL::OptFormParameters& form) {
    KoL::NameValuePairs list;
    appendQueryOf(list, requestUri);
    appendQueryOf(list, finalUri);
    appendForm(list, form);
    return list;
}

// Scans from the front: for a request with ?a=1 and a form with a=2, allParameters puts the query
// first and this returns "1". An absent name gives nullopt, which differs from a present name with
// an empty value.
std::optional<std::string> firstParameter(const KoL::NameValuePairs& parameters, std::string_view name) {
    for (const auto& [n, value] : parameters)
        if (n == name) return value;
    return std::nullopt;
}

}  // namespace wendgate
