#pragma once
// The one server-level request context, made at start-up. Only the log
// operations receive it: it carries the log-writer channel, the log list
// cell and the server-wide timing depth, and no connection, session or
// fetch functions.

#include "base/UtilTypes.h"

namespace wendgate {

KoL::RefType makeServerContext(const KoL::LogChannel& logWriterChannel, const KoL::LogListCell& logListCell,
                               const KoL::TimingDepth& serverTimingDepth);

}  // namespace wendgate
