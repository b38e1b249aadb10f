#pragma once
// The state reload at the start of a page request (and again after some
// page loads, and at login): the character's api.php status, then the state
// tables when the character, ascension, day or session changed.

#include <exception>

#include "base/UtilTypes.h"

namespace wendgate {

struct StateReload {
    KoL::RefType context;
    std::exception_ptr failure;  // why the state is not loaded; empty when it is
};

// The context with the fetch functions installed and its state-loaded flag
// set from the reload, and the failure. Never fails: a failure prints its
// cause (when there is more to say than its text), then "loadstate
// exception: " and the failure, and yields a context whose state is not
// loaded.
StateReload reloadStateTelling(const KoL::RefType& ref, const KoL::ProcessingRefStuff& fetchFunctions);
KoL::RefType reloadState(const KoL::RefType& ref, const KoL::ProcessingRefStuff& fetchFunctions);

}  // namespace wendgate
