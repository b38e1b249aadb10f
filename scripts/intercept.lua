-- intercept.lua: answers a browser request in place of the game server,
-- when automation scripts are enabled.
--
-- This file must return a function. The function is called with one table,
-- whose string fields are:
--   requestpath, requestquery   path and query ("?..." or "") of the URL the
--                     browser asked for
--   request_type      "POST" when the request had a form body, else "GET"
--   raw_input_params  the request's parameters (query, then form body) as
--                     text; turn them into a list of {key = ..., value = ...}
--                     records with loadstring(parse_table_string(...))()
--   text              always ""
-- It must return exactly two strings: the page text and the page's URL.
-- docs/scripts.md describes every script and every function they can call.
--
-- This one loads the page the browser asked for with submit_page and
-- returns it unchanged. The parameters reach the game with the same names
-- and values in the same order, but submit_page writes them anew, so what
-- it cannot keep is their form:
--   * a query is written in submit_page's own form encoding: "%7E" arrives
--     as "~", "%20" as "+", a name without "=" ("?whichplace") as
--     "whichplace=";
--   * a POST is sent to the path alone, so its query's parameters come
--     first in its form body.

return function(request)
  local params = loadstring(parse_table_string(request.raw_input_params))()
  -- A GET without a query has no table: with one, its URL would end in a
  -- lone "?" (which a GET that came with one keeps).
  if request.request_type == "GET" and request.requestquery == "" then params = nil end
  return submit_page(request.request_type, request.requestpath, params)
end
