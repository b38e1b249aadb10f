#pragma once
// Player lookup and the character pane, read from the game through the
// session's connection manager.

#include <cstdint>
#include <optional>
#include <string>

#include "base/UtilTypes.h"

namespace KoL {

// The player's id from the chat command "/whois": only when the reply links
// exactly one player.
std::optional<std::int64_t> getPlayerId(const std::string& name, const RefType& ref);
std::string getCharpane(const RefType& ref);

}  // namespace KoL
