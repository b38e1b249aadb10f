/*
 * Holds a connection thread back until its session's database work has caught up: first the state
 * writes, then the log rows.
 */
#include "proxy/SessionRoom.h"

#include <string>

#include "base/Console.h"

namespace wendgate {

void awaitStateWrites(const KoL::SessionDataType& session) {
    // A session without this function has nothing to wait for.
    if (!session.awaitStateWrites) return;
    try {
        session.awaitStateWrites();
    } catch (...) {
        // The actors have printed their failures; the answer still goes.
    }
}

void awaitLogRoom(const KoL::SessionDataType& session, std::size_t limit) {
    session.logRowBytes->waitWithin(limit, [](const std::string& log, std::size_t held) {
        // MiB are rounded down and KiB up: 1500 bytes show as 2 KiB, and a single byte as 1 KiB,
        // not 0.
        std::string size = held >= (std::size_t{1} << 20) ? std::to_string(held >> 20) + " MiB"
                                                            : std::to_string((held + 1023) >> 10) + " KiB";
        KoL::printLine("The page-load rows waiting for " + log + " hold " + size +
                       ": this character's pages wait until the log takes them.");
    });
}

void awaitRoomForPageJob(const KoL::SessionDataType& session) {
    awaitStateWrites(session);
    awaitLogRoom(session, session.logRowBytes->bound());
}

}  // namespace wendgate
