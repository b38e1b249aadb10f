#pragma once
// A TLS client session over a connected TCP socket, made with the system's
// fixed client parameters: TLS 1.2 at least (1.3 allowed), the library's
// default cipher suites, server name indication, and the server's chain
// verified against the system's trusted roots (the library's default verify
// paths, so SSL_CERT_FILE and SSL_CERT_DIR are honoured) together with the
// host name. Used by one thread at a time.

#include <memory>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace KoL {

class TlsSession {
public:
    // Performs the handshake on the socket, which the session owns from now
    // on (also when the handshake fails: the socket is closed then). Fails
    // with a StreamError naming the host and the reason.
    static std::shared_ptr<TlsSession> connect(int socket, const std::string& host);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // The next block of application data (one record at most); fails once
    // the connection has ended.
    std::string receive();
    // Sends the bytes in one write.
    void send(std::string_view bytes);
    // Sends the close-notify alert; failures are ignored.
    void closeNotify();

private:
    TlsSession(int socket, SSL_CTX* context, SSL* ssl) : socket_(socket), context_(context), ssl_(ssl) {}

    int socket_;
    SSL_CTX* context_;
    SSL* ssl_;
};

}  // namespace KoL
