#pragma once
// The state reload at the start of a page request (and again after some
// page loads, and at login): the character's api.php status, then the state
// tables when the character, ascension, day or session changed.

#include "base/UtilTypes.h"

namespace wendgate {

// The context with the fetch functions installed and its state-loaded flag
// set from the reload. Never fails: a failure prints "loadstate exception: "
// and the failure, and yields a context whose state is not loaded.
KoL::RefType reloadState(const KoL::RefType& ref, const KoL::ProcessingRefStuff& fetchFunctions);

}  // namespace wendgate
