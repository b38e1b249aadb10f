#pragma once

#include "base/UtilTypes.h"

namespace wendgate {

// Rewrites the character, ascension and day tables of the character's state
// database from the maps in memory, in one transaction, and returns when it
// is committed. A failing statement rolls the transaction back and its
// failure reaches the caller; the database is never left inside it.
void mirrorStateIntoDatabase(const KoL::RefType& ref);

}  // namespace wendgate
