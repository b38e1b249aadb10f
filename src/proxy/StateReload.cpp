/*
 * Reloads a copy of the caller's context, status first and state tables second, and turns an
 * exception from either step into a stored failure.
 */
#include "proxy/StateReload.h"

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/FailureCause.h"
#include "kol/StateLoading.h"

namespace wendgate {

StateReload reloadStateTelling(const KoL::RefType& ref, const KoL::ProcessingRefStuff& fetchFunctions) {
    StateReload reload{ref, nullptr};
    // Set before the loads, so that they already run with these fetch functions.
    reload.context.processingStuff = fetchFunctions;
    try {
        KoL::prefetchApiStatus(reload.context);
        KoL::loadStateFromDb(reload.context);
    } catch (...) {
        reload.failure = std::current_exception();
        if (auto cause = KoL::failureCause(reload.failure)) KoL::printLine(*cause);
        KoL::printLine("loadstate exception: " + KoL::failureText(reload.failure));
    }
    // A failed status fetch skips the state load and clears the flag too.
    reload.context.stateLoaded = !reload.failure;
    return reload;
}

KoL::RefType reloadState(const KoL::RefType& ref, const KoL::ProcessingRefStuff& fetchFunctions) {
    return reloadStateTelling(ref, fetchFunctions).context;
}

}  // namespace wendgate
