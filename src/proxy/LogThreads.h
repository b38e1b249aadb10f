#pragma once
// The two threads that take text-log actions off their channels: the log
// writer runs them one at a time in queue order, so every text log is
// written by one thread; the discard thread drops them (the text logs of
// chat-class requests).

#include "base/UtilTypes.h"

namespace wendgate {

// Runs the channel's actions for ever, in order. The text-log lines among
// them are gathered and written in batches, with the files kept open (see
// TextLogFiles). A failing action prints "writelog error: " and its failure
// text; its line is lost and the next action runs.
[[noreturn]] void logWriter(const KoL::LogChannel& channel);
// Takes the channel's actions for ever without running them.
[[noreturn]] void discardLogActions(const KoL::LogChannel& channel);

// Each starts its loop in a thread of its own that lives as long as the
// process, and returns at once.
void startLogWriter(KoL::LogChannel channel);
void startDiscardThread(KoL::LogChannel channel);

}  // namespace wendgate
