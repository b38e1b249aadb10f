/*
 * Takes a script's page arguments from the Lua stack to the text that is requested or linked. The
 * arguments are read first, then the url and the method are checked, and formPageRequest or
 * pageQueryUri builds the result from the checked parts. The order matters, because pagePath
 * relies on the leading slash that checkedPageUrl enforces. No state is kept between calls, and
 * bad input ends in a UserError worded for the script's author.
 */
#include "scripting/PageRequest.h"

#include "base/Exceptions.h"
#include "base/Notation.h"
#include "base/Util.h"
#include "http/RequestBuilding.h"
#include "lua/LuaStack.h"
#include "lua/StackValue.h"
#include "scripting/ParamTable.h"

namespace wendgate {
namespace {

// Brackets are escaped; "#" too for a request, where the form encoding
// would leave it to cut the query at that point and lose the rest.
std::string escapedForQuery(const std::string& text, bool escapeNumberSign) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '#' && escapeNumberSign)
            out += "%23";
        else if (c == '[')
            out += "%5B";
        else if (c == ']')
            out += "%5D";
        else
            out += c;
    }
    return out;
}

}  // namespace

PageRequestArguments readPageRequestArguments(lua::LuaStateHandle state, const std::string& name) {
    if (lua::getTop(state) < 2) throw KoL::UserError("Not enough parameters to " + name);
    auto method = lua::peek<std::string>(state, 1);
    auto url = lua::peek<std::string>(state, 2);
    if (!method || !url) throw KoL::UserError("Wrong parameters to " + name);
    auto parameters = readOptionalParamTable(state, 3, name + " parameter 3 is not a table");
    return {std::move(*method), std::move(*url), std::move(parameters)};
}

KoL::Uri checkedPageUrl(const std::string& url, const std::string& name, const std::string& callStart) {
    const std::string pathHint = "; the url must be a path that begins with \"/\", such as \"/inventory.php\"";
    auto parsed = KoL::Uri::parseReference(url);
    if (!parsed) throw KoL::UserError(name + " error: unknown url " + quoteText(url) + pathHint);
    // The empty test comes first because front() must not be called on an empty string.
    if (parsed->path.empty() || parsed->path.front() != '/')
        throw KoL::UserError(name + " error: unknown url " + parsed->toString() + pathHint);
    if (!parsed->query.empty()) {
        // The suggested call shows the bare path, so the query and fragment are cut from a copy
        // while the message still quotes the url as given. For "/inventory.php?which=2" it
        // proposes the path "/inventory.php" with the table {{key = "which", value = "2"}}.
        KoL::Uri path = *parsed;
        path.query.clear();
        path.fragment.clear();
        throw KoL::UserError(name + " error: unknown url " + parsed->toString() +
                             "; pass the query as the parameter table instead: " + callStart +
                             quoteText(path.toString()) + ", " +
                             paramTableText(KoL::decodeFormFields(std::string_view(parsed->query).substr(1))) + ")");
    }
    return std::move(*parsed);
}

PageMethod checkedPageMethod(const std::string& method, const std::string& name) {
    if (method == "GET") return PageMethod::Get;
    if (method == "POST") return PageMethod::Post;
    throw KoL::UserError(name + " error: unknown method " + quoteText(method) + ", should be GET or POST");
}

std::string pagePath(const KoL::Uri& url) {
    // For "//a/b.php" the first other character is at index 2, so the text from index 1,
    // "/a/b.php", is returned. A path of slashes alone, or an empty one, gives "/". A path without
    // a leading slash would give index 0, and substr would then throw std::out_of_range.
    std::size_t slashes = url.path.find_first_not_of('/');
    if (slashes == std::string::npos) return "/";
    return url.path.substr(slashes - 1);
}

KoL::Uri pageQueryUri(const std::string& path, const KoL::FormParameters& parameters, const std::string& name,
                      QueryUse use) {
    // Bracket escaping covers the whole text; a checked path holds none.
    std::string text = escapedForQuery(path + "?" + KoL::formEncode(parameters), use == QueryUse::Request);
    auto parsed = KoL::Uri::parseReference(text);
    if (!parsed) throw KoL::UserError(name + " error: uri " + quoteText(text) + " not recognized.");
    return std::move(*parsed);
}

PageRequest formPageRequest(PageMethod method, const KoL::Uri& url, const KoL::OptFormParameters& parameters,
                            const std::string& name) {
    std::string path = pagePath(url);
    if (method == PageMethod::Get) {
        // Without a table the path goes out alone; an empty table still takes the query route
        // below and adds a "?".
        if (!parameters) return {path, std::nullopt};
        return {pageQueryUri(path, *parameters, name, QueryUse::Request).toString(), std::nullopt};
    }
    if (!parameters)
        throw KoL::UserError(name + " error: parameters Nothing not recognized. A POST sends the parameter table "
                                    "as its form, as in " + name + "(\"POST\", " + quoteText(path) +
                             ", {{key = \"name\", value = \"text\"}}) ({} for none)");
    // The parameters stay out of the URL here, so bracket and "#" escaping does not apply to them.
    return {path, parameters};
}

}  // namespace wendgate
