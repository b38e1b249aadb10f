-- A fixture of the tests: the page the browser asked for, through
-- submit_page with the request's parameters.
return function(request)
  local params = loadstring(parse_table_string(request.raw_input_params))()
  if request.request_type == "GET" and request.requestquery == "" then params = nil end
  return submit_page(request.request_type, request.requestpath, params)
end
