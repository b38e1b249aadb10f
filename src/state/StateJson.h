#pragma once
// The state object kept on the game server: the character, ascension and day
// maps in the map text form, with what they belong to and the turn count at
// which they were written.

#include <cstdint>
#include <string>
#include <vector>

#include "base/Json.h"
#include "base/UtilTypes.h"

namespace wendgate {

// {"character":{"name","state"},"ascension":{"ascension","state"},
//  "day":{"ascension-day","state"},"timestamp":{"turnsplayed"}}, every leaf a
// string. Prints "new server settings timestamp: (...)".
KoL::JsonValue makeStateJSON(const KoL::RefType& ref, std::int64_t turnsPlayed);

// Checks a stored state object against the request's character, ascension,
// day and turn count and puts the maps that pass into the state cell in one
// update. Returns the scopes loaded: "Nothing", or "account", "skills"
// followed by "ascension flags" and then "day flags" as far as they matched.
std::vector<std::string> loadStateJSON(const KoL::RefType& ref, const KoL::JsonValue& stored,
                                       std::int64_t turnsPlayed);

}  // namespace wendgate
