#pragma once
// The two threads that take text-log actions off their channels: the log
// writer runs them one at a time in queue order, so every text log is
// written by one thread; the discard thread drops them (the text logs of
// chat-class requests).

#include <cstddef>

#include "base/TextLog.h"
#include "base/UtilTypes.h"

namespace wendgate {

// At most this many text-log actions wait for the log writer (about 60 per
// page load); past it the producer waits.
inline constexpr std::size_t logQueueCapacity = 16384;

// Runs the channel's actions for ever, in order. The text-log lines among
// them are gathered and written in batches, with the files kept open and
// rotated at their size limit (see TextLogFiles). A failing action prints
// "writelog error: " and its failure text; its line is lost and the next
// action runs.
[[noreturn]] void logWriter(const KoL::LogChannel& channel, TextLogOptions options = {});
// Takes the channel's actions for ever without running them.
[[noreturn]] void discardLogActions(const KoL::LogChannel& channel);

// Each starts its loop in a thread of its own that lives as long as the
// process, and returns at once.
void startLogWriter(KoL::LogChannel channel, TextLogOptions options = {});
void startDiscardThread(KoL::LogChannel channel);

}  // namespace wendgate
