#include "http/ProxyTunnel.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/Notation.h"
#include "http/StreamError.h"

namespace KoL {
namespace {

constexpr std::size_t maxAnswerHead = 16 * 1024;

std::string timeoutText(const Endpoint& server) {
    return "proxy: no answer to CONNECT " + server.authority() + " within the time limit";
}

// The proxy's answer head, a byte at a time: the bytes after it belong to
// the server.
std::string readAnswerHead(int socket, const Endpoint& server, const std::optional<Deadline>& deadline) {
    std::string head;
    // An empty line ends the head, accepted with bare line feeds too.
    while (!head.ends_with("\r\n\r\n") && !head.ends_with("\n\n")) {
        // Bounds what a proxy can make this loop store when it never sends an empty line; a head
        // still unfinished at 16384 bytes fails.
        if (head.size() >= maxAnswerHead)
            throw StreamError(StreamError::Kind::Other, "proxy: an answer head of more than 16 KiB to CONNECT");
        char byte;
        // MSG_DONTWAIT makes this one call return at once even on a blocking socket, so that any
        // waiting happens in awaitSocket, where the deadline applies.
        ssize_t got = ::recv(socket, &byte, 1, MSG_DONTWAIT);
        if (got == 1) {
            head += byte;
            continue;
        }
        // Zero bytes means the proxy closed its side in an orderly way; no more of the answer can
        // come.
        if (got == 0)
            throw StreamError(StreamError::Kind::EndOfStream,
                              "proxy: the connection ended before the answer to CONNECT " + server.authority());
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) throw StreamError::fromErrno("proxy: recv", errno);
        awaitSocket(socket, POLLIN, deadline, timeoutText(server));
    }
    return head;
}

}  // namespace

void openTunnel(int socket, const Endpoint& server, const std::optional<Deadline>& deadline) {
    std::string authority = server.authority();
    sendAllWithin(socket, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n", deadline,
                  timeoutText(server));
    std::string head = readAnswerHead(socket, server, deadline);
    std::string statusLine = head.substr(0, head.find_first_of("\r\n"));
    // "HTTP/1.1 200 Connection established": the code is the second word.
    // Only 200 opens the tunnel; another 2xx is no answer a proxy gives to
    // CONNECT, and what follows it cannot be trusted to be the server.
    std::size_t blank = statusLine.find(' ');
    std::string code = blank == std::string::npos ? std::string() : statusLine.substr(blank + 1, 4);
    bool established = statusLine.starts_with("HTTP/") && (code == "200" || code == "200 ");
    if (!established)
        throw StreamError(StreamError::Kind::Other, "proxy refused the tunnel to " + authority + ": " +
                                                        wendgate::quoteText(statusLine));
}

}  // namespace KoL
