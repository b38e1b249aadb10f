/*
 * Serves one page request from a script: the arguments come off the Lua stack, the URL and method
 * are checked, the request is formed and fetched, and the page text and final URL are pushed in
 * that order. A throw from a check or the fetch passes through the nested timed steps and skips
 * the pushes.
 */
#include "scripting/SubmitPage.h"

#include "base/Notation.h"
#include "base/TextLog.h"
#include "kol/Http.h"
#include "lua/LuaValues.h"
#include "scripting/PageRequest.h"

namespace wendgate {

int submit_page_func(const KoL::RefType& ref, lua::LuaStateHandle state) {
    const std::string name = "submit_page";
    luaTimedLog(ref, "> submit_page_func", [] {});
    PageRequestArguments arguments = readPageRequestArguments(state, name);
    auto [page, finalUri] = luaTimedLog(ref, name, [&] {
        return luaTimedLog(ref, name + " results", [&] {
            KoL::Uri url = checkedPageUrl(arguments.url, name, name + "(" + quoteText(arguments.method) + ", ");
            PageMethod method = checkedPageMethod(arguments.method, name);
            return luaTimedLog(ref, name + (method == PageMethod::Get ? " GET" : " POST"), [&] {
                PageRequest request = formPageRequest(method, url, arguments.parameters, name);
                // The presence of parameters, not the method, picks the fetch: a request formed
                // without them goes out as a GET.
                if (request.parameters) return KoL::fetchPost(request.url, *request.parameters, ref);
                return KoL::fetchGet(request.url, ref);
            });
        });
    });
    lua::pushByteString(state, page);
    lua::pushString(state, finalUri.toString());
    luaTimedLog(ref, "< submit_page_func " + finalUri.toString(), [] {});
    return 2;
}

}  // namespace wendgate
