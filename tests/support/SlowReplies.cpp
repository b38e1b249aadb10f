/*
 * Builds the same three unfinished replies twice, first for a plain server and then for one with
 * the shared localhost certificate.
 */
#include "support/SlowReplies.h"

#include "support/TestCertificates.h"

namespace testsupport {

std::vector<SlowReply> slowReplies() {
    using namespace std::chrono_literals;
    // The head promises 100 body bytes, so a client that has read "ab" still waits for 98 more.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    auto& certificates = TestCertificates::shared();
    TlsServerConfig tls{certificates.localhost.certificateFile, certificates.localhost.keyFile};
    return {
        {"silent", std::nullopt, ScriptedReply::raw("")},
        {"stalling", std::nullopt, ScriptedReply::raw(head + "ab")},
        {"trickling", std::nullopt, ScriptedReply::trickled(head, 100, 50ms)},
        {"silent over TLS", tls, ScriptedReply::raw("")},
        {"stalling over TLS", tls, ScriptedReply::raw(head + "ab")},
        {"trickling over TLS", tls, ScriptedReply::trickled(head, 100, 50ms)},
    };
}

}  // namespace testsupport
