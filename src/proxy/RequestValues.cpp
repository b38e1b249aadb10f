/*
 * Turns what the browser sent, plus two environment variables, into the values a request's context
 * is built from. The target is cut down to path and query, so a host named in it has no say in
 * where the request goes. That comes from the base URL, which effectiveServerFor may wrap in a
 * proxy form.
 */
#include "proxy/RequestValues.h"

#include "base/PlatformHelpers.h"
#include "base/Exceptions.h"
#include "base/Util.h"
#include "http/UpstreamRoute.h"

namespace wendgate {

std::optional<KoL::Uri> requestUriOf(const KoL::Uri& received) {
    std::string text;
    if (received.isAbsolute()) {
        std::string scheme = KoL::asciiLower(received.scheme);
        if ((scheme != "http:" && scheme != "https:") || !received.authority) return std::nullopt;
        text = (received.path.empty() ? std::string("/") : received.path) + received.query;
    } else {
        KoL::Uri withoutFragment = received;
        withoutFragment.fragment.clear();
        text = withoutFragment.toString();
        if (!text.starts_with("/")) return std::nullopt;
    }
    while (text.starts_with("//")) text.erase(0, 1);
    // Parsed only after the slashes are reduced: "//x/y" would otherwise read as host x with path
    // "/y".
    auto parsed = KoL::Uri::parseReference(text);
    if (!parsed || parsed->isAbsolute() || parsed->authority) return std::nullopt;
    return parsed;
}

bool isChatClassPath(std::string_view path) {
    return path == "/favicon.ico" || path == "/newchatmessages.php" || path == "/submitnewchat.php";
}

std::string upstreamUserAgentFor(const std::optional<std::string>& browserUserAgent) {
    std::string text = KoL::userAgent + " (" + std::string(platformName) + ")";
    if (browserUserAgent) text += " " + *browserUserAgent;
    // Chrome's own User-Agent also names Safari, so the second test keeps the token off there.
    if (text.find("Safari") != std::string::npos && text.find("Chrome") == std::string::npos)
        text += " NginxSafariBugWorkaround/1.0 (Faking Chrome/version)";
    return text;
}

std::string gameServerBaseUrl() {
    return KoL::getEnvVar("WENDGATE_SERVER").value_or(std::string(defaultGameServerUrl));
}

std::string effectiveServerFor(const std::string& baseUrl) {
    if (auto proxy = KoL::getEnvVar("WENDGATE_USE_PROXY_SERVER")) return KoL::proxiedServerUrl(*proxy, baseUrl);
    return baseUrl;
}

}  // namespace wendgate
