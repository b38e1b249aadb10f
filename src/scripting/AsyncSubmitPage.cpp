#include "scripting/AsyncSubmitPage.h"

#include <exception>
#include <functional>
#include <memory>

#include "base/Notation.h"
#include "base/Waiter.h"
#include "base/WatchedSteps.h"

#include "base/TextLog.h"
#include "kol/Command.h"
#include "lua/LuaValues.h"
#include "scripting/BoundContext.h"
#include "scripting/CheckedFunction.h"
#include "scripting/PageRequest.h"

namespace wendgate {

namespace {

// Queues the load on the session's asynchronous loads; the waiter yields its
// outcome once it has run. A failure of the page fetcher while it starts the
// load is that outcome too.
KoL::Waiter<KoL::PageFetchResult> queueLoad(const KoL::RefType& ref, const PageRequest& request) {
    auto slot = std::make_shared<KoL::OneShot<KoL::PageFetchResult>>();
    KoL::sessionDataOf(ref).asyncPageLoads.submit([ref, request, slot]() -> std::function<void()> {
        try {
            KoL::Waiter<KoL::PageFetchResult> page =
                KoL::pageFetcherOf(ref)(ref, KoL::mkUri(request.url), request.parameters);
            return [slot, page] {
                // Given up while it processes the page, the load's outcome
                // is what the take-over came to: the page's waiter yields it.
                KoL::Owed loading([&](KoL::TakeOver&) { slot->setFrom(page); });
                slot->setFrom(page);
            };
        } catch (...) {
            slot->fail(std::current_exception());
            return nullptr;
        }
    });
    return KoL::waiterFor(slot);
}

}  // namespace

int async_submit_page_func(const KoL::RefType& ref, lua::LuaStateHandle state) {
    const std::string name = "async_submit_page";
    luaTimedLog(ref, "> async_submit_page_func", [] {});
    PageRequestArguments arguments = readPageRequestArguments(state, name);
    KoL::Waiter<KoL::PageFetchResult> page = luaTimedLog(ref, name, [&] {
        return luaTimedLog(ref, name + " results", [&] {
            KoL::Uri url = checkedPageUrl(arguments.url, name, name + "(" + quoteText(arguments.method) + ", ");
            PageMethod method = checkedPageMethod(arguments.method, name);
            PageRequest request = luaTimedLog(ref, name + (method == PageMethod::Get ? " GET" : " POST"),
                                              [&] { return formPageRequest(method, url, arguments.parameters, name); });
            return queueLoad(ref, request);
        });
    });
    luaTimedLog(ref, "< async_submit_page_func requested", [] {});
    // The callable may outlive this run in a cached state's globals: it holds
    // the context as the state's own functions do, without the session.
    pushCheckedFunction(
        state,
        [context = BoundContext(ref), page](lua::LuaStateHandle calling) {
            KoL::PageFetchResult result = page();
            luaTimedLog(context.get(), "< async_submit_page_func result " + result.pageUri.toString(), [] {});
            lua::pushByteString(calling, result.pageText);
            lua::pushString(calling, result.pageUri.toString());
            return 2;
        },
        "async_submit_page_callback");
    return 1;
}

}  // namespace wendgate
