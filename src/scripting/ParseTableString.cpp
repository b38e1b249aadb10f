#include "scripting/ParseTableString.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "base/Console.h"
#include "base/Notation.h"

namespace wendgate {
namespace {

// A Lua string literal of the bytes. Every byte that is not printable ASCII
// is a three-digit decimal escape, which no following digit can extend, so
// the literal reads back as exactly these bytes under any Lua 5.1.
std::string luaStringLiteral(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    for (char c : bytes) {
        auto code = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (code >= 32 && code < 127) {
            out += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(code));
            out += escape;
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string parse_table_string(const std::string& text) {
    auto pairs = maybeRead<std::vector<std::pair<std::string, std::string>>>(text);
    if (!pairs) {
        KoL::printLine("parse_table_string error: " + quoteText(text));
        return "";
    }
    std::string items;
    for (std::size_t i = 0; i < pairs->size(); ++i) {
        if (i) items += ", ";
        const auto& [name, value] = (*pairs)[i];
        items += "[" + std::to_string(i + 1) + "] = { key = " + luaStringLiteral(name) +
                 ", value = " + luaStringLiteral(value) + " }";
    }
    return "return { " + items + " }";
}

}  // namespace wendgate
