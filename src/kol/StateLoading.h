#pragma once
// Loading the character's state into the session: which state a request
// belongs to, and reading the state tables when that changed.

#include "base/UtilTypes.h"

namespace KoL {

// The request's key: character name, ascension number and days this run from
// the api.php status, and the session id of its cookie. A request without a
// session id has no key and fails.
StateKey sessionInfo(const RefType& ref);

// When the session holds the state of another key (or none), reads the
// session, character, ascension and day tables on the state database's
// thread, empties the session's cache of Lua states and puts the new key and
// maps into the state cell. A failure leaves the session as it was.
void loadStateFromDb(const RefType& ref);

}  // namespace KoL
