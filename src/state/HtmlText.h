#pragma once
// Outside text placed into the pages the proxy serves on the game's origin:
// markup in a name must not act there with the player's session.

#include <string>
#include <string_view>

namespace wendgate {

// "&", "<", ">", a double and a single quote as character references;
// every other byte as it is.
std::string htmlEscape(std::string_view text);

// Every byte but ASCII letters, digits, "-", "_" and "~" as "%XX", so the
// text survives as one query value (the full stop too, which ends a log
// name in "/custom-logs" queries).
std::string percentEncode(std::string_view text);

}  // namespace wendgate
