/*
 * Copies a URI for the log, walking its query one "&"-separated field at a time and masking the
 * form token's value: "?a=1&pwd=x&b=2" becomes "?a=1&pwd=***&b=2".
 */
#include "scripting/LuaLogText.h"

#include <string_view>

#include "base/Util.h"

namespace wendgate {
namespace {

bool namesFormToken(std::string_view field) {
    // The name is compared after decoding, so an escaped spelling of it is masked too.
    KoL::FormParameters decoded = KoL::decodeFormFields(field);
    return !decoded.empty() && decoded.front().first == "pwd";
}

}  // namespace

std::string luaLogUriText(const KoL::Uri& uri) {
    if (uri.query.empty()) return uri.toString();
    KoL::Uri shown = uri;
    shown.query = "?";
    // The stored query includes its leading "?", which is skipped here.
    std::string_view fields = std::string_view(uri.query).substr(1);
    for (bool first = true;; first = false) {
        std::size_t end = fields.find('&');
        std::string_view field = fields.substr(0, end);
        if (!first) shown.query += '&';
        if (namesFormToken(field))
            shown.query += std::string(field.substr(0, field.find('='))) + "=***";
        else
            shown.query += field;
        if (end == std::string_view::npos) break;
        fields.remove_prefix(end + 1);
    }
    return shown.toString();
}

}  // namespace wendgate
