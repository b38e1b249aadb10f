/*
 * Turns a script's url and optional parameter table into link text, using the same checks and
 * query building as page requests.
 */
#include "scripting/MakeHref.h"

#include "base/Exceptions.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"
#include "lua/StackValue.h"
#include "scripting/PageRequest.h"
#include "scripting/ParamTable.h"

namespace wendgate {

int make_href_func(lua::LuaStateHandle state) {
    const std::string name = "make_href";
    if (lua::getTop(state) < 1) throw KoL::UserError("Not enough parameters to make_href");
    auto url = lua::peek<std::string>(state, 1);
    if (!url) throw KoL::UserError("Wrong parameters to make_href");
    auto parameters = readOptionalParamTable(state, 2, "make_href parameter 2 is not a table");
    KoL::Uri checked = checkedPageUrl(*url, name, name + "(");
    // An empty table still counts as a table. With one, only the url's path is kept and its
    // fragment is dropped.
    std::string link = parameters ? pageQueryUri(pagePath(checked), *parameters, name, QueryUse::Link).toString()
                                  : checked.toString();
    lua::pushString(state, link);
    return 1;
}

}  // namespace wendgate
