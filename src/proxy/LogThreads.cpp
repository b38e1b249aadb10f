#include "proxy/LogThreads.h"

#include <exception>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/Threads.h"

namespace wendgate {

void logWriter(const KoL::LogChannel& channel) {
    for (;;) {
        try {
            KoL::LogAction action = channel->read();
            action();
        } catch (...) {
            KoL::printLine("writelog error: " + KoL::failureText(std::current_exception()));
        }
    }
}

void discardLogActions(const KoL::LogChannel& channel) {
    for (;;) channel->read();
}

void startLogWriter(KoL::LogChannel channel) {
    KoL::forkThread([channel = std::move(channel)] { logWriter(channel); });
}

void startDiscardThread(KoL::LogChannel channel) {
    KoL::forkThread([channel = std::move(channel)] { discardLogActions(channel); });
}

}  // namespace wendgate
