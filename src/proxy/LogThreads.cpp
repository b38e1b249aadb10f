#include "proxy/LogThreads.h"

#include <chrono>
#include <exception>
#include <thread>
#include <optional>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/TextLog.h"
#include "base/Threads.h"

namespace wendgate {

namespace {

// At most this many actions are gathered before their lines are written.
constexpr int batchLimit = 256;
// The pause after a batch that took every action queued: lines queued
// meanwhile wake nobody, so the threads serving pages do not pay for waking
// the writer line by line, nor page by page (a diagnostic line a hundredth
// of a second late harms nobody). A full batch is followed by the next at
// once: pausing then would let a queue that grows faster than the pause
// allows fill up, and every page that adds to a full queue waits.
constexpr auto batchPause = std::chrono::milliseconds(10);

void run(const KoL::LogAction& action) {
    try {
        action();
    } catch (...) {
        KoL::printLine("writelog error: " + KoL::failureText(std::current_exception()));
    }
}

}  // namespace

void logWriter(const KoL::LogChannel& channel, TextLogOptions options) {
    TextLogFiles files(std::move(options));
    for (;;) {
        KoL::LogAction action = channel->read();
        bool backlog = false;
        for (int taken = 1;; ++taken) {
            if (const auto* line = action.target<TextLogLine>()) {
                files.add(*line);
            } else {
                // Whatever else an action does happens after the lines
                // queued before it are in their files.
                files.flush();
                run(action);
            }
            if (taken == batchLimit) {
                backlog = true;
                break;
            }
            std::optional<KoL::LogAction> next = channel->tryRead();
            if (!next) break;
            action = std::move(*next);
        }
        files.flush();
        if (!backlog) std::this_thread::sleep_for(batchPause);
    }
}

void discardLogActions(const KoL::LogChannel& channel) {
    for (;;) channel->read();
}

void startLogWriter(KoL::LogChannel channel, TextLogOptions options) {
    KoL::forkThread([channel = std::move(channel), options = std::move(options)] { logWriter(channel, options); });
}

void startDiscardThread(KoL::LogChannel channel) {
    KoL::forkThread([channel = std::move(channel)] { discardLogActions(channel); });
}

}  // namespace wendgate
