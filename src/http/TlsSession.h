#pragma once
// A TLS client session over a connected TCP socket, made with the system's
// fixed client parameters: TLS 1.2 at least (1.3 allowed), the library's
// default cipher suites, server name indication, and the server's chain
// verified against the system's trusted roots (the library's default verify
// paths, so SSL_CERT_FILE and SSL_CERT_DIR are honoured) together with the
// host name.
//
// One reading thread and one writing thread may use a session at the same
// time (a pipelined connection writes requests while it reads replies): the
// socket does not block, the calls into the TLS library take turns under a
// lock, and the waits for the socket happen outside it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/SocketWait.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace KoL {

class TlsSession {
public:
    // Performs the handshake on the socket, which the session owns from now
    // on (also when the handshake fails: the socket is closed then). Fails
    // with a StreamError naming the host and the reason; one not done by the
    // deadline fails as TimedOut.
    static std::shared_ptr<TlsSession> connect(int socket, const std::string& host,
                                               const std::optional<Deadline>& deadline = std::nullopt);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // The next block of application data (one record at most); fails once
    // the connection has ended, or as TimedOut when the read deadline
    // passes before it came.
    std::string receive();
    // The same, but nothing once the peer ended the stream with its
    // close-notify alert: only then has it sent all it meant to. An end
    // without the alert (the stream cut off) fails as EndOfStream.
    std::optional<std::string> receiveOrEnd();
    // Sends the bytes; waiting for the socket past the write deadline fails
    // as TimedOut.
    void send(std::string_view bytes);
    // Sends the bytes when the socket takes them without waiting (true).
    // False: they could not all go out, and the next write must be send()
    // with the same bytes.
    bool trySend(std::string_view bytes);
    // The deadlines of later receives and sends; none: no limit.
    void setReadDeadline(std::optional<Deadline> deadline);
    void setWriteDeadline(std::optional<Deadline> deadline);
    // Waits at most the limit until there may be application data to
    // receive (what the library holds already counts; so does any message on
    // the socket) or the wake is raised; true when there may be data.
    bool awaitInputOrWake(SocketWake& wake, std::chrono::milliseconds limit);
    // Sends the close-notify alert; failures are ignored.
    void closeNotify();
    // Ends both directions of the socket: a thread waiting on it wakes up
    // and its call fails.
    void shutdown();

    // Bytes of application data received so far.
    std::uint64_t receivedCount() const { return received_; }

private:
    TlsSession(int socket, SSL_CTX* context, SSL* ssl) : socket_(socket), context_(context), ssl_(ssl) {}
    // One write attempt, under the lock: 0 when the bytes went out, else
    // the socket event to wait for before the attempt is repeated.
    short writeOnce(std::string_view bytes);

    int socket_;
    SSL_CTX* context_;
    SSL* ssl_;
    std::mutex mutex_;
    std::optional<Deadline> readDeadline_;
    std::optional<Deadline> writeDeadline_;
    std::atomic<std::uint64_t> received_{0};
};

}  // namespace KoL
