-- intercept.lua: answers a browser request in place of the game server,
-- when automation scripts are enabled.
--
-- This file must return a function. The function is called with one table,
-- whose string fields are:
--   requestpath, requestquery   path and query ("?..." or "") of the URL the
--                     browser asked for
--   request_type      "POST" when the request had a form body, else "GET"
--   raw_input_params  the request's parameters (query, then form body) as
--                     the text [("name","value"),...]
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
-- The parameters are read from raw_input_params below rather than with
-- loadstring(parse_table_string(...)): the Lua text that gives changes
-- values holding control characters, or bytes above 127 before a digit.

-- The escapes of raw_input_params' quoted texts.
local escapes = {a = "\a", b = "\b", f = "\f", n = "\n", r = "\r", t = "\t", v = "\v",
                 ["\\"] = "\\", ['"'] = '"', ["&"] = ""}
local controls = {SP = " ", DEL = "\127"}
for code, name in ipairs({"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF", "VT",
                          "FF", "CR", "SO", "SI", "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                          "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US"}) do
  controls[name] = string.char(code - 1)
end

-- The quoted text whose opening quote is at position i, and the position
-- after its closing quote.
local function quoted(text, i)
  local out, j = {}, i + 1
  while true do
    local c = text:sub(j, j)
    if c == '"' then return table.concat(out), j + 1 end
    if c == "" then error("raw_input_params ends inside a text: " .. text) end
    if c ~= "\\" then
      out[#out + 1] = c
      j = j + 1
    else
      local digits = text:match("^%d+", j + 1)
      local three, two = text:sub(j + 1, j + 3), text:sub(j + 1, j + 2)
      if digits then
        out[#out + 1] = string.char(tonumber(digits))
        j = j + 1 + #digits
      elseif escapes[text:sub(j + 1, j + 1)] then
        out[#out + 1] = escapes[text:sub(j + 1, j + 1)]
        j = j + 2
      elseif controls[three] then
        out[#out + 1] = controls[three]
        j = j + 4
      elseif controls[two] then
        out[#out + 1] = controls[two]
        j = j + 3
      else
        error("unknown escape in raw_input_params: " .. text:sub(j, j + 3))
      end
    end
  end
end

-- [("name","value"),...] as a list of {key = name, value = value}.
local function parameters_of(text)
  local list, i = {}, 2
  while text:sub(i, i) == "(" do
    local key, value
    key, i = quoted(text, i + 1)
    value, i = quoted(text, i + 1)
    list[#list + 1] = {key = key, value = value}
    i = i + 1
    if text:sub(i, i) == "," then i = i + 1 end
  end
  return list
end

return function(request)
  local params = parameters_of(request.raw_input_params)
  -- A GET without a query has no table: with one, its URL would end in a
  -- lone "?" (which a GET that came with one keeps).
  if request.request_type == "GET" and request.requestquery == "" then params = nil end
  return submit_page(request.request_type, request.requestpath, params)
end
