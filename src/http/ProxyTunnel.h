#pragma once
// The CONNECT tunnel through an upstream HTTP proxy: on a socket connected
// to the proxy, ask for a tunnel to the server and read the proxy's answer,
// so that what follows on the socket goes to the server unread by the proxy.

#include <optional>

#include "http/SocketWait.h"
#include "http/UpstreamRoute.h"

namespace KoL {

// Fails with a StreamError when the proxy refuses (any status but 200, the
// status line named), closes the connection, answers with more than a head
// of 16 KiB, or has not answered by the deadline (TimedOut). Reads nothing
// past the proxy's answer.
void openTunnel(int socket, const Endpoint& server, const std::optional<Deadline>& deadline);

}  // namespace KoL
