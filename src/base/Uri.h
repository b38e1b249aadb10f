#pragma once
// A URI reference (RFC 3986) that keeps its components as written.
// Delimiters stay with their components so that the text is rebuilt exactly:
// the scheme keeps its ":", the query its "?", the fragment its "#", the
// user information its "@" and the port its ":".

#include <optional>
#include <string>
#include <string_view>

namespace KoL {

struct UriAuthority {
    std::string userInfo;  // "user:pw@" or empty
    std::string host;      // registered name, IPv4 or bracketed IP literal
    std::string port;      // ":8080", ":" or empty

    bool operator==(const UriAuthority&) const = default;
};

class Uri {
public:
    std::string scheme;  // "http:" or empty for a relative reference
    std::optional<UriAuthority> authority;
    std::string path;
    std::string query;     // "?a=b", "?" or empty
    std::string fragment;  // "#top" or empty

    // Parses any URI reference, absolute or relative; nothing when invalid.
    static std::optional<Uri> parseReference(std::string_view text);
    // Parses an absolute URI (a scheme is required); nothing otherwise.
    static std::optional<Uri> parseAbsolute(std::string_view text);

    std::string toString() const;
    bool isAbsolute() const { return !scheme.empty(); }

    // Host, then ":" and the port when one is named; no user information.
    std::string hostAndPort() const;
    // The port number, when the authority names one.
    std::optional<int> portNumber() const;

    // This reference resolved against an absolute base (RFC 3986 section 5).
    Uri resolvedAgainst(const Uri& base) const;

    bool operator==(const Uri&) const = default;
};

// Whether the text is an absolute "http:" or "https:" URL with a host name,
// without user information and, when it names a port, one from 1 to 65535:
// what a setting that names a web server must hold.
bool isWebUrl(std::string_view text);

}  // namespace KoL
