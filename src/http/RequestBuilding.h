#pragma once
// Requests toward the game server: the request record every outgoing
// request uses, its text on the wire, header fields as name and value pairs,
// and the plain exchange over a connection of its own (through the upstream
// proxy when one is configured).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "http/ConnectionFailure.h"
#include "http/ExchangeLimits.h"
#include "http/HttpTypes.h"
#include "base/UtilTypes.h"

namespace KoL {

// A single request: its absolute URI and the request record.
using SingleRequest = std::pair<Uri, HttpRequest>;

// GET without parameters, POST with form-encoded parameters (also an empty
// list); fields User-Agent, Cookie (when given), for a POST Content-Type and
// Content-Length, then Host.
SingleRequest mkRequest(const std::string& userAgent, const std::optional<std::string>& cookie, const Uri& uri,
                        const OptFormParameters& parameters);

// application/x-www-form-urlencoded: "name=value" pairs joined by "&".
std::string formEncode(const FormParameters& parameters);

// The request line with the request URI ("/" put before a path that does
// not start with one), the header lines and the empty line.
std::string requestHeadText(const HttpRequest& request);

// Header fields as (name, value) pairs, in order; and back.
NameValuePairs headerPairs(const HttpHeaders& headers);
HttpHeaders headerFields(const NameValuePairs& pairs);

// Sends the request over a plain connection of its own, to the upstream
// proxy when WENDGATE_USE_PROXY_SERVER is set (read at every call), else to
// the request's host and port (80 by default), with "Connection: close"
// first, and reads the response. Fails when the target is unreadable or the
// connection cannot be opened; failures of the exchange come back as values.
// With a reply limit, a reply of more bytes fails (see BoundedConn).
// Connecting past its time limit fails; so does a reply not complete within
// the reply's limit from the request's first byte written (as timed out).
ResponseResult sendHttpMaybeProxy(const HttpRequest& request, std::optional<std::int64_t> replyLimit = std::nullopt,
                                  const ExchangeLimits& limits = {});

}  // namespace KoL
