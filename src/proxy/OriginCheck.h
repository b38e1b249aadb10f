#pragma once
// Another web site must not log the browser in through the local port nor
// drive the built-in pages: a login post or a built-in page request whose
// Origin header names another origin than the local server's is refused.

#include <optional>
#include <string>

#include "http/HttpTypes.h"

namespace wendgate {

// "http://" and a host the Host check accepts, with the listening port (80
// when none is written) and nothing after it. Without a known port no
// origin is the local server's.
bool isLocalOrigin(const std::string& origin, std::optional<int> listeningPort);

// A POST to "/login.php" or a request for a built-in page that carries a
// foreign Origin header. Requests without one pass.
bool isForeignOriginRequest(const KoL::HttpRequest& request, std::optional<int> listeningPort);

// The local port of an accepted TCP socket; nothing for other sockets.
std::optional<int> localPortOf(int socket);

// 403, text/plain, one line.
KoL::HttpResponse foreignOriginResponse();

}  // namespace wendgate
