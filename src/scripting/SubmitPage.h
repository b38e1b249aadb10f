#pragma once
// submit_page(method, url [, params]): loads one game page through the
// request's page fetcher and returns its text and final URL. Only the path
// of the url is used; query parameters come from the params table, form-
// encoded into the query for a GET or into the body for a POST.

#include "base/UtilTypes.h"
#include "lua/LuaTypes.h"

namespace wendgate {

// The raw host function behind the global: leaves the page text and the
// final URL on the stack and returns 2. Its timing lines in "lua-log.txt":
// "> submit_page_func", "submit_page GET" or "submit_page POST", "submit_page
// results", "submit_page", "< submit_page_func URL"; a failing step writes
// none of its own.
int submit_page_func(const KoL::RefType& ref, lua::LuaStateHandle state);

}  // namespace wendgate
