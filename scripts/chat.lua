-- chat.lua: runs on the new chat messages (newchatmessages.php), in a
-- fresh Lua state every time; submitnewchat.php passes without it.
--
-- This file must return a function. The function is called with one table,
-- whose string fields are:
--   text              the page's HTML
--   path, query       path and query ("?..." or "") of the page's final URL
--   requestpath, requestquery   the same of the URL the browser asked for
--   raw_input_params  the request's parameters as text; turn them into a
--                     list of {key = ..., value = ...} records with
--                     loadstring(parse_table_string(t.raw_input_params))()
-- It must return exactly one string: the new page text.
-- docs/scripts.md describes every script and every function they can call.
--
-- This one changes nothing.
return function(page)
  return page.text
end
