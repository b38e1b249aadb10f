#pragma once
// The settings kept on the game server: the member "wendgate state" of the
// character's action-bar store ("/actionbar.php") holds the state object,
// so that the long-lived state follows the character from one computer to
// another. Every other member belongs to the game and is passed back
// unchanged, in its order.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/UtilTypes.h"

namespace wendgate {

// Reads the stored state object into the state maps and the state database.
// Nothing (and no change) when the store holds no "wendgate state"; else the
// scopes loaded, written as a list: ["account","skills"].
std::optional<std::string> loadSettingsFromServer(const KoL::RefType& ref);

// Writes the state object as the store's last member and returns the JSON
// text posted.
std::string storeSettingsOnServer(const KoL::RefType& ref);

// The number of characters of a UTF-8 text (its bytes that do not continue
// a character): what the settings texts are counted in.
std::size_t characterCount(std::string_view utf8);

}  // namespace wendgate
