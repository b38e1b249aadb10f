#pragma once
// What a session's page work waits for so that no other session's pages
// wait for this session's databases. Page jobs of every session are served
// one at a time: a job must not wait inside the page worker for its own log
// or state database, so it waits in its connection thread before it is
// handed over and before its answer is written.

#include <cstddef>

#include "base/UtilTypes.h"

namespace wendgate {

// Before a page job is handed to the page worker: the state writes the
// session handed over so far are committed, and its log rows not yet
// written hold at most their bound (logRowBytesBound). A database another
// program holds thus keeps only this session's next pages waiting.
void awaitRoomForPageJob(const KoL::SessionDataType& session);

// Waits while the session's log rows not yet written hold more than
// `limit` bytes; the first to wait says on the console which log the
// session's pages wait for.
void awaitLogRoom(const KoL::SessionDataType& session, std::size_t limit);

// Returns once every state database action the session handed over so far
// has run, its writes committed. A page's answer is written only after it,
// so that an answered page's state survives a crash.
void awaitStateWrites(const KoL::SessionDataType& session);

}  // namespace wendgate
