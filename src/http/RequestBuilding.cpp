/*
 * Builds requests, writes them as text and sends plain ones. mkRequest assembles the record, with
 * formEncode supplying a POST body, and requestHeadText writes the head to which a sender adds the
 * body. sendHttpMaybeProxy does a whole exchange: it picks the proxy or the server, connects,
 * sends a copy of the request that asks for the connection to be closed, and reads the response.
 */
#include "http/RequestBuilding.h"

#include <cctype>

#include "base/Notation.h"
#include "http/BoundedConn.h"
#include "http/Network.h"
#include "http/ResponseReader.h"
#include "http/UpstreamRoute.h"
#include "base/Util.h"

namespace KoL {
namespace {

bool keptAsIs(unsigned char c) {
    // The characters '&', '=', '+' and '%' are absent because they have a meaning in form text;
    // encoding them keeps a value from being read as a separator or an escape.
    static constexpr std::string_view unreserved = "-_.~:/?#[]!$'()*,;@";
    return std::isalnum(c) || unreserved.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string encodeFormText(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == ' ')
            out += '+';
        else if (c < 128 && keptAsIs(c))
            out += ch;
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Appends Host (the URI's host and port, no user information) when missing.
void addHostField(HttpRequest& request) {
    if (!findHeader(request.headers, "Host")) request.headers.push_back({"Host", request.uri.hostAndPort()});
}

}  // namespace

std::string formEncode(const FormParameters& parameters) {
    std::string body;
    for (const auto& [name, value] : parameters) {
        // Each pair adds at least its "=", so the body is empty only before the first one. The
        // pairs a, 1 and b, "" give "a=1&b=".
        if (!body.empty()) body += '&';
        body += encodeFormText(name) + "=" + encodeFormText(value);
    }
    return body;
}

SingleRequest mkRequest(const std::string& userAgent, const std::optional<std::string>& cookie, const Uri& uri,
                        const OptFormParameters& parameters) {
    HttpRequest request;
    request.uri = uri;
    request.headers.push_back({"User-Agent", userAgent});
    if (cookie) request.headers.push_back({"Cookie", *cookie});
    // Being present is what counts: an empty parameter list still makes a POST, with an empty body
    // and Content-Length 0.
    if (parameters) {
        request.method = RequestMethod{HttpMethod::Post, {}};
        request.body = formEncode(*parameters);
        request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
        // Counts the encoded bytes, so the body must be complete before this.
        request.headers.push_back({"Content-Length", std::to_string(request.body.size())});
    } else {
        request.method = RequestMethod{HttpMethod::Get, {}};
    }
    addHostField(request);
    return {uri, std::move(request)};
}

std::string requestHeadText(const HttpRequest& request) {
    Uri target = request.uri;
    // The request line needs a path that starts with a slash: an empty one becomes "/", and "a"
    // becomes "/a". Only the local copy changes.
    if (target.path.empty() || target.path.front() != '/') target.path = "/" + target.path;
    std::string head = request.method.word() + " " + target.toString() + " HTTP/1.1\r\n";
    for (const auto& header : request.headers)
        head += header.name + ": " + header.value + "\r\n";
    head += "\r\n";
    return head;
}

NameValuePairs headerPairs(const HttpHeaders& headers) {
    NameValuePairs pairs;
    for (const auto& header : headers)
        pairs.emplace_back(header.name, header.value);
    return pairs;
}

HttpHeaders headerFields(const NameValuePairs& pairs) {
    HttpHeaders headers;
    // Names are taken as they are, without standardHeaderName, so findHeader matches them only in
    // the spelling given here.
    for (const auto& [name, value] : pairs)
        headers.push_back({name, value});
    return headers;
}

ResponseResult sendHttpMaybeProxy(const HttpRequest& request, std::optional<std::int64_t> replyLimit,
                                  const ExchangeLimits& limits) {
    std::string url;
    if (auto proxy = getEnvVar("WENDGATE_USE_PROXY_SERVER")) {
        // The URL serves only to choose where to connect; the request line still comes from the
        // request's own URI. The made-up scheme is never sent.
        url = "proxy://" + *proxy + "/";
    } else {
        auto host = findHeader(request.headers, "Host");
        url = "http://" + (host ? *host : request.uri.hostAndPort()) + "/";
    }
    if (!endpointOf(url, 80)) throw UserError("sendHttpMaybeProxy: unreadable target " + wendgate::quoteText(url));
    // Outside the try block, so a failure to connect is raised, while one in writing or reading
    // becomes the returned value.
    auto stream = openTCPConnection(url, limits.connect);

    HttpRequest normalised = request;
    // Removes all fields of that name first, so that exactly one "Connection: close" goes out. The
    // caller's request stays as it was.
    std::erase_if(normalised.headers, [](const HttpHeader& h) { return h.name == "Connection"; });
    normalised.headers.insert(normalised.headers.begin(), {"Connection", "close"});
    addHostField(normalised);

    // A starting value only; both the try block and its handler replace it.
    ResponseResult result = ConnectionFailure::closed();
    try {
        Deadline deadline = deadlineAfter(limits.reply);
        stream->setReadDeadline(deadline);
        stream->writeNow(requestHeadText(normalised) + normalised.body, deadline);
        // The body went out with the head: an interim reply must not send it again.
        result = readResponseWithin(*stream, replyLimit, normalised);
    } catch (...) {
        result = connectionFailureOf(std::current_exception());
    }
    // Reached after success and failure alike, since the handler above lets nothing through from
    // the exchange.
    stream->close();
    return result;
}

}  // namespace KoL
