/*
 * Turns URL text into a Uri, quoting the rejected text in the failure it raises.
 */
#include "kol/Command.h"

#include "base/Notation.h"
#include "base/Exceptions.h"

namespace KoL {

Uri mkUri(std::string_view text) {
    if (auto uri = Uri::parseReference(text)) return std::move(*uri);
    throw InternalError("mkUri: not a valid URI: " + wendgate::quoteText(text));
}

}  // namespace KoL
