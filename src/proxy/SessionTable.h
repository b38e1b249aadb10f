#pragma once
// The session table's operations: one session per (session id, effective
// server), created on first use and closed once it has been idle for a
// while. A session owns its connection manager toward the game server and
// the data every request of the session shares.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/UtilTypes.h"
#include "proxy/DatabaseRunners.h"
#include "proxy/ServerState.h"

namespace wendgate {

// Starts a session's connection manager toward the effective server (a base
// URL, or the "proxy://" form) and returns its request queue at once. The
// running server passes KoL::connectionManager; tests pass a stand-in.
using ConnectionManagerStarter = std::function<KoL::RequestQueue(const std::string& effectiveServer)>;

// The key of a request: getSessid of its cookie (absent without a usable
// PHPSESSID) and the effective server.
SessionKey sessionKeyFor(const std::optional<std::string>& cookie, const std::string& effectiveServer);

// The data of a new session: no status, no state, no item lookups, no Lua
// states, the last reply time set to now, and the database functions that
// name the character's files at each call.
std::shared_ptr<KoL::SessionDataType> newSessionData(const FileDatabaseRunner& runInLogDatabase,
                                                     const FileDatabaseRunner& runInStateDatabase,
                                                     const WhileDatabaseClosed& whileLogDatabaseClosed = {});

// The session of the key, created and entered when the key is new, and
// marked as used now. The table's lock is held from the lookup to the end,
// so two requests with one new key make one session. A failure while
// creating leaves the table as it was. Prints nothing.
KoL::ServerSessionType findOrCreateSession(const SessionTable& sessionTable, const std::optional<std::string>& cookie,
                                           const std::string& effectiveServer,
                                           const FileDatabaseRunner& runInLogDatabase,
                                           const FileDatabaseRunner& runInStateDatabase,
                                           const ConnectionManagerStarter& connectionManager,
                                           const WhileDatabaseClosed& whileLogDatabaseClosed = {});

inline constexpr std::chrono::milliseconds sessionIdleLimit = std::chrono::minutes(15);

// Closes the sessions not in use for the limit. In use is a session whose
// data anyone besides the table holds: a request, a page load's logging, a
// fetch still running; such a session counts as used now. A closed session
// leaves the table (under its lock, so no request can pick it up on the
// way), then its connection manager is stopped and its data goes: status,
// state, item lookups and Lua states. The next request of its key makes a
// new session, which loads all of it again. Returns how many were closed.
std::size_t closeIdleSessions(const SessionTable& sessionTable, std::chrono::milliseconds idleLimit,
                              std::chrono::steady_clock::time_point now);

// closeIdleSessions a few times per idle limit, in a thread of its own,
// until the table is gone.
void startIdleSessionSweep(const SessionTable& sessionTable, std::chrono::milliseconds idleLimit);

}  // namespace wendgate
