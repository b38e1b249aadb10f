#pragma once
// Replies that are never complete in time, for the tests of the reply's
// time limit: none at all, one that stops part-way and one that trickles a
// byte every 50 ms, each from a plain server and from a TLS server (the
// certificate of the shared test CA for localhost; trust it with
// SSL_CERT_FILE).

#include <optional>
#include <string>
#include <vector>

#include "support/ScriptedServer.h"

namespace testsupport {

struct SlowReply {
    std::string name;
    std::optional<TlsServerConfig> tls;
    ScriptedReply reply;  // nothing, or a 100-byte body after its head, about 5 s long at best
};

std::vector<SlowReply> slowReplies();

}  // namespace testsupport
