#pragma once
// async_submit_page(method, url [, params]): starts the load of one game
// page and returns at once a callable; calling it waits for the page and
// returns its text and final URL, the same two values on every call,
// without loading again. Arguments, checks and the request are those of
// submit_page. The loads of a session run a few at a time, started in the
// order of the calls; the others wait in the session's queue, and calling
// the callable of a waiting load just waits longer.

#include "base/UtilTypes.h"
#include "lua/LuaTypes.h"

namespace wendgate {

// The raw host function behind the global: queues the load through the
// request's page fetcher, leaves the callable ("async_submit_page_callback")
// on the stack and returns 1. Its timing lines in "lua-log.txt": ">
// async_submit_page_func", "async_submit_page GET" or "... POST" (forming
// the request), "async_submit_page results", "async_submit_page", "<
// async_submit_page_func requested"; each call of the callable adds "<
// async_submit_page_func result URL".
int async_submit_page_func(const KoL::RefType& ref, lua::LuaStateHandle state);

}  // namespace wendgate
