/*
 * Splits a context into a sessionless copy and a weak session reference, rejoined on each get.
 */
#include "scripting/BoundContext.h"

#include "base/Exceptions.h"

namespace wendgate {

BoundContext::BoundContext(const KoL::RefType& ref)
    : ref_(ref), session_(ref.otherStuff.sessionData), hadSession_(ref.otherStuff.sessionData != nullptr) {
    ref_.otherStuff.sessionData.reset();
}

KoL::RefType BoundContext::get() const {
    KoL::RefType ref = ref_;
    // Null also for a context bound without a session, which hadSession_ lets through.
    ref.otherStuff.sessionData = session_.lock();
    if (hadSession_ && !ref.otherStuff.sessionData)
        throw KoL::InternalError("The session of this Lua state has ended");
    return ref;
}

}  // namespace wendgate
