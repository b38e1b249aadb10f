#pragma once
// What submit_page, async_submit_page and make_href share: reading their
// arguments, checking the URL and the method, and forming the request that
// goes to the game server. `name` is the script function's name, which
// every message carries; every failure is a UserError.

#include <optional>
#include <string>

#include "base/Uri.h"
#include "base/UtilTypes.h"
#include "lua/LuaTypes.h"

namespace wendgate {

struct PageRequestArguments {
    std::string method;
    std::string url;
    KoL::OptFormParameters parameters;  // no table, or the list (maybe empty)
};

// Arguments 1 to 3 (method, url, optional table): "Not enough parameters to
// NAME", "Wrong parameters to NAME", "NAME parameter 3 is not a table" and
// the messages of readParamTable.
PageRequestArguments readPageRequestArguments(lua::LuaStateHandle state, const std::string& name);

// The url as a URI reference whose path starts with "/" and which has no
// query: "NAME error: unknown url " and the quoted text when it does not
// parse, or the URI's text when it is of another shape, followed by what to
// pass instead. For a query that is the call with the query as its table:
// callStart ("submit_page(\"GET\", ") then the path and the table.
KoL::Uri checkedPageUrl(const std::string& url, const std::string& name, const std::string& callStart);

enum class PageMethod { Get, Post };
// "GET" or "POST" exactly, else "NAME error: unknown method "M", should be
// GET or POST".
PageMethod checkedPageMethod(const std::string& method, const std::string& name);

// The path a request or link uses of a checked URL. Leading slashes are
// reduced to one, so that the path can never read as a network-path
// reference naming another host.
std::string pagePath(const KoL::Uri& url);

// A link keeps "#" as the form encoding leaves it, so a value can carry a
// fragment; a request escapes it, so that nothing after it is lost.
enum class QueryUse { Link, Request };
// path "?" and the form-encoded parameters, square brackets escaped (and "#"
// for a request), as a URI reference; "NAME error: uri "TEXT" not
// recognized." when that does not parse.
KoL::Uri pageQueryUri(const std::string& path, const KoL::FormParameters& parameters, const std::string& name,
                      QueryUse use);

// The request a checked URL and method make: the URL text for the page
// fetcher and, for a POST, the parameters of its form body. A POST without
// a table fails with "NAME error: parameters Nothing not recognized.".
struct PageRequest {
    std::string url;
    KoL::OptFormParameters parameters;
};
PageRequest formPageRequest(PageMethod method, const KoL::Uri& url, const KoL::OptFormParameters& parameters,
                            const std::string& name);

}  // namespace wendgate
