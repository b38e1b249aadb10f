/*
 * Rewrites text byte by byte so that it can stand in HTML or as a query value.
 */
#include "state/HtmlText.h"

namespace wendgate {

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the "&" of an added reference is not escaped again: "<a&b" gives
    // "&lt;a&amp;b".
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string percentEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // A plain char may be negative for bytes above 127, which would make the index into hex
        // negative.
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                     byte == '-' || byte == '_' || byte == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            // The high four bits come first: "." is 0x2E and gives "%2E".
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

}  // namespace wendgate
