/*
 * uriparser decides whether a text is a valid reference and does the resolving, while split cuts a
 * text into the components that Uri stores. parseReference checks and then splits; parseAbsolute
 * and isWebUrl add their own conditions on top of it. toString joins the components again, and
 * resolvedAgainst relies on that: both references become text, the library resolves them, and the
 * resulting text is split afresh. No state is kept between calls.
 */
#include "base/Uri.h"

#include <uriparser/Uri.h>

#include <memory>

#include "base/Exceptions.h"

namespace KoL {
namespace {

// Holds the library's view of a text and releases it on destruction. Its parts point into the
// parsed characters, so the text must outlive this object; a copy would free the same members
// twice.
struct ParsedUri {
    UriUriA uri{};
    bool valid = false;
    explicit ParsedUri(std::string_view text) {
        const char* error = nullptr;
        valid = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error) == URI_SUCCESS;
    }
    ~ParsedUri() { uriFreeUriMembersA(&uri); }
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;
};

// Splits a text that is known to be a valid reference into its components
// (the regular split of RFC 3986 appendix B).
Uri split(std::string_view text) {
    Uri result;
    std::size_t pos = 0;
    // The first delimiter decides: in "a/b:c" the slash comes before the colon, so the colon
    // belongs to the path and there is no scheme.
    std::size_t schemeEnd = text.find_first_of(":/?#");
    if (schemeEnd != std::string_view::npos && schemeEnd > 0 && text[schemeEnd] == ':') {
        result.scheme = std::string(text.substr(0, schemeEnd + 1));
        pos = schemeEnd + 1;
    }
    if (text.substr(pos, 2) == "//") {
        pos += 2;
        std::size_t end = text.find_first_of("/?#", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view auth = text.substr(pos, end - pos);
        UriAuthority authority;
        if (auto at = auth.rfind('@'); at != std::string_view::npos) {
            authority.userInfo = std::string(auth.substr(0, at + 1));
            auth.remove_prefix(at + 1);
        }
        // For an IP literal the host ends at the bracket, since its own colons start no port:
        // "[::1]:80" gives the host "[::1]" and the port ":80".
        std::size_t hostEnd;
        if (!auth.empty() && auth.front() == '[') {
            hostEnd = auth.find(']');
            hostEnd = hostEnd == std::string_view::npos ? auth.size() : hostEnd + 1;
        } else {
            hostEnd = auth.rfind(':');
            if (hostEnd == std::string_view::npos) hostEnd = auth.size();
        }
        authority.host = std::string(auth.substr(0, hostEnd));
        authority.port = std::string(auth.substr(hostEnd));
        result.authority = std::move(authority);
        pos = end;
    }
    std::size_t pathEnd = text.find_first_of("?#", pos);
    if (pathEnd == std::string_view::npos) pathEnd = text.size();
    result.path = std::string(text.substr(pos, pathEnd - pos));
    pos = pathEnd;
    if (pos < text.size() && text[pos] == '?') {
        std::size_t queryEnd = text.find('#', pos);
        if (queryEnd == std::string_view::npos) queryEnd = text.size();
        result.query = std::string(text.substr(pos, queryEnd - pos));
        pos = queryEnd;
    }
    // pos is now at the "#" or at the end of the text, where substr gives an empty fragment.
    result.fragment = std::string(text.substr(pos));
    return result;
}

}  // namespace

// split rejects nothing itself, so the library's check has to come first.
std::optional<Uri> Uri::parseReference(std::string_view text) {
    ParsedUri parsed(text);
    if (!parsed.valid) return std::nullopt;
    return split(text);
}

std::optional<Uri> Uri::parseAbsolute(std::string_view text) {
    auto uri = parseReference(text);
    if (!uri || !uri->isAbsolute()) return std::nullopt;
    return uri;
}

std::string Uri::toString() const {
    std::string text = scheme;
    if (authority) {
        text += "//";
        text += authority->userInfo;
        text += authority->host;
        text += authority->port;
    }
    text += path;
    text += query;
    text += fragment;
    return text;
}

std::string Uri::hostAndPort() const {
    if (!authority) return {};
    std::string text = authority->host;
    // A port of just ":" names no number and is left out.
    if (authority->port.size() > 1) text += authority->port;
    return text;
}

std::optional<int> Uri::portNumber() const {
    if (!authority || authority->port.size() < 2) return std::nullopt;
    int port = 0;
    for (char c : authority->port.substr(1)) {
        // Testing port before it is multiplied prevents overflow however many digits follow. A
        // value that passes the limit only with its last digit, such as 70000, is caught after the
        // loop.
        if (c < '0' || c > '9' || port > 65535) return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    return port;
}

bool isWebUrl(std::string_view text) {
    auto uri = Uri::parseAbsolute(text);
    if (!uri || (uri->scheme != "http:" && uri->scheme != "https:") || !uri->authority) return false;
    const UriAuthority& authority = *uri->authority;
    // No server here takes a user and password from the URL, and the URL is
    // printed (the start line, failed downloads).
    if (authority.host.empty() || !authority.userInfo.empty()) return false;
    // Port 0 is no server's.
    return authority.port.size() < 2 || uri->portNumber().value_or(0) > 0;
}

Uri Uri::resolvedAgainst(const Uri& base) const {
    // Both texts need names of their own: the ParsedUri objects point into them and must be
    // destroyed first.
    std::string relText = toString();
    std::string baseText = base.toString();
    ParsedUri rel(relText);
    ParsedUri abs(baseText);
    if (!rel.valid || !abs.valid || !base.isAbsolute())
        throw InternalError("cannot resolve " + relText + " against " + baseText);
    UriUriA resolved{};
    // Strict resolving keeps a reference's own scheme even when the base has the same one:
    // "http:g" stays "http:g".
    if (uriAddBaseUriExA(&resolved, &rel.uri, &abs.uri, URI_RESOLVE_STRICTLY) != URI_SUCCESS) {
        uriFreeUriMembersA(&resolved);
        throw InternalError("cannot resolve " + relText + " against " + baseText);
    }
    int length = 0;
    std::string out;
    if (uriToStringCharsRequiredA(&resolved, &length) == URI_SUCCESS) {
        // length leaves out the terminating zero that uriToStringA also writes, so the string is
        // one character longer during the call and is cut back afterwards.
        out.resize(static_cast<std::size_t>(length) + 1);
        if (uriToStringA(out.data(), &resolved, length + 1, nullptr) != URI_SUCCESS) out.clear();
        else out.resize(static_cast<std::size_t>(length));
    }
    uriFreeUriMembersA(&resolved);
    if (out.empty()) throw InternalError("cannot resolve " + relText + " against " + baseText);
    // Removing dot segments can leave a path that starts with "//" where
    // there is no authority ("t:.///x" gives "//x"): written as it is, that
    // path would read as an authority. "/." before it keeps it a path.
    const Uri& authoritySource = isAbsolute() || authority ? *this : base;
    if (!authoritySource.authority) {
        std::size_t afterScheme = out.find(':') + 1;
        if (out.compare(afterScheme, 2, "//") == 0) out.insert(afterScheme, "/.");
    }
    return split(out);
}

}  // namespace KoL
