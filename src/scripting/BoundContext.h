#pragma once
// The request context that the host functions of one Lua state act on: that
// of the run that built the state, kept for the state's whole life.

#include <memory>

#include "base/UtilTypes.h"

namespace wendgate {

// The session's data is held weakly. A cached state lives in its session's
// cache, so a strong hold would make a cycle (session, cache, state, host
// function, context, session) that nothing ever frees. Whenever one of the
// state's functions runs, a run of the session holds the session.
class BoundContext {
public:
    explicit BoundContext(const KoL::RefType& ref);
    // The context as it was bound. Throws InternalError when it had a
    // session that no longer exists.
    KoL::RefType get() const;

private:
    KoL::RefType ref_;  // without its session data
    std::weak_ptr<KoL::SessionDataType> session_;
    bool hadSession_ = false;
};

}  // namespace wendgate
