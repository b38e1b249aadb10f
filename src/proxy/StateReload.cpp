#include "proxy/StateReload.h"

#include "base/Console.h"
#include "base/Exceptions.h"
#include "kol/StateLoading.h"

namespace wendgate {

KoL::RefType reloadState(const KoL::RefType& ref, const KoL::ProcessingRefStuff& fetchFunctions) {
    KoL::RefType reloaded = ref;
    reloaded.processingStuff = fetchFunctions;
    bool loaded = false;
    try {
        KoL::prefetchApiStatus(reloaded);
        KoL::loadStateFromDb(reloaded);
        loaded = true;
    } catch (...) {
        KoL::printLine("loadstate exception: " + KoL::failureText(std::current_exception()));
    }
    reloaded.stateLoaded = loaded;
    return reloaded;
}

}  // namespace wendgate
