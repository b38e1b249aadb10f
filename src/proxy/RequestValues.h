#pragma once
// The values a connection thread derives from a browser request before it
// builds the request's context: the request URI the job carries, the request
// class, the User-Agent sent upstream and the game server to talk to.

#include <optional>
#include <string>
#include <string_view>

#include "base/Uri.h"

namespace wendgate {

// The game's main web server, which serves its pages over HTTPS; used when
// WENDGATE_SERVER is not set.
inline constexpr std::string_view defaultGameServerUrl = "https://www.kingdomofloathing.com/";

// The request target as the job carries it, or nothing for a target the
// server does not take (answered 400). Only two forms are taken: a path
// from the root ("/x?q"), and an absolute "http:" or "https:" URL, which
// keeps only its path and query (its host is the browser's choice, and the
// player's cookie must never follow it there). A fragment is dropped: it is
// never sent on. Then leading slashes are reduced to one ("//x" is "/x";
// slashes further in stay).
std::optional<KoL::Uri> requestUriOf(const KoL::Uri& received);

// "/favicon.ico", "/newchatmessages.php" and "/submitnewchat.php" (exact
// comparison) are served beside the page worker.
bool isChatClassPath(std::string_view path);

// userAgent + " (" + platformName + ")", then a blank and the browser's
// User-Agent when it sent one; a text naming Safari but not Chrome gets the
// workaround token the game's front servers need.
std::string upstreamUserAgentFor(const std::optional<std::string>& browserUserAgent);

// WENDGATE_SERVER when set (an empty value counts as set), else the
// default; read at every call.
std::string gameServerBaseUrl();
// "proxy://" + WENDGATE_USE_PROXY_SERVER + "/" when that is set, followed by
// the base URL when that is an https one (the manager's connections then go
// through a tunnel of the proxy to it); else the base URL. What the session
// key and the connection manager use.
std::string effectiveServerFor(const std::string& baseUrl);

}  // namespace wendgate
