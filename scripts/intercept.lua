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
--
-- This one loads the page the browser asked for with submit_page and
-- returns it unchanged.
return function(request)
  local params = loadstring(parse_table_string(request.raw_input_params))() or {}
  if request.request_type == "GET" and #params == 0 then
    params = nil -- no table, or the URL would end in a lone "?"
  end
  return submit_page(request.request_type, request.requestpath, params)
end
