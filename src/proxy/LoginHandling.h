#pragma once
// The game's login form posted to the local port: forwarded to the game
// server, the new session cookie taken over, the new character's state and
// the settings kept on the game server loaded, the compression of the
// character's old logs started, and the browser sent on to "game.php" with
// the game's cookies.

#include "base/UtilTypes.h"
#include "http/HttpTypes.h"

namespace wendgate {

// Over plain HTTP when the form's "password" is present and empty, else over
// HTTPS. The session cookie is the reply's "Set-Cookie" named PHPSESSID; a
// reply without one is shown through the printer step (marked as a failed
// login when it set other cookies); a failure after the cookie was taken
// gives a 302 with the game's headers but no "game.php". A failure of the
// forwarding itself is raised.
KoL::HttpResponse handleLogin(const KoL::RefType& incoming, const KoL::Uri& uri, const KoL::RefType& reloaded,
                              const KoL::FormParameters& form);

}  // namespace wendgate
