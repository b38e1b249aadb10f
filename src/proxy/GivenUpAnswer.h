#pragma once
// The answer to a browser request whose thread was given up in a script's
// step (WatchedSteps.h), from what the pieces of its work came to.

#include "base/WatchedSteps.h"
#include "http/HttpTypes.h"

namespace wendgate {

// The response the work came to; else the page it came to, answered as an
// error page is; else a 500, text/plain, with the failure of the step
// given up.
KoL::HttpResponse givenUpAnswer(const KoL::TakeOver& takeOver);

}  // namespace wendgate
