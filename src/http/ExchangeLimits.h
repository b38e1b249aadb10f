#pragma once
// Time limits of an exchange with an upstream server (the game server, a
// data host, the upstream proxy), so that a host that is slow, silent or
// trickling one byte at a time cannot hold its caller for ever.

#include <chrono>
#include <string>

#include "http/SocketWait.h"

namespace KoL {

// Connecting: the TCP connection, a proxy's tunnel and the TLS handshake.
inline constexpr std::chrono::seconds connectTimeLimit{30};
// To the last byte of a reply: from the first byte of a single request
// written, and for a page of a session from the page's start
// (ExchangeBudget).
inline constexpr std::chrono::seconds replyTimeLimit{120};

struct ExchangeLimits {
    std::chrono::milliseconds connect = connectTimeLimit;
    std::chrono::milliseconds reply = replyTimeLimit;
};

inline Deadline deadlineAfter(std::chrono::milliseconds limit) { return std::chrono::steady_clock::now() + limit; }

// "120 s", or "300 ms" for a limit that is no whole number of seconds.
inline std::string limitText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

}  // namespace KoL
