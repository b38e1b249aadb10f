#include "http/TlsSession.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "base/Notation.h"
#include "http/StreamError.h"

namespace KoL {
namespace {

// The TLS layer's socket I/O. Sends carry MSG_NOSIGNAL, so a peer that went
// away is a failure of the call and never a SIGPIPE.
int socketOf(BIO* bio) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

int bioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        ssize_t sent = ::send(socketOf(bio), data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<int>(sent);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
        return -1;
    }
}

int bioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        ssize_t got = ::recv(socketOf(bio), data, static_cast<std::size_t>(length), 0);
        if (got >= 0) return static_cast<int>(got);
        if (errno == EINTR) continue;
        // The socket blocks, so this is its receive time limit running out:
        // no retry, the read fails with errno kept.
        return -1;
    }
}

long bioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "wendgate socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioControl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    return method;
}

// The library's queued errors as one text, emptying the queue.
std::string errorQueueText() {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text;
}

bool isIpAddress(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// After a failed call: whether the socket's receive time limit ran out.
bool timedOut() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace

std::shared_ptr<TlsSession> TlsSession::connect(int socket, const std::string& host) {
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = nullptr;
    auto fail = [&](const std::string& reason) -> StreamError {
        if (ssl) SSL_free(ssl);
        if (context) SSL_CTX_free(context);
        ::close(socket);
        return StreamError(StreamError::Kind::Other,
                           "TLS handshake with " + wendgate::quoteText(host) + " failed: " + reason);
    };
    if (!context) throw fail(errorQueueText());
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 || SSL_CTX_set_default_verify_paths(context) != 1)
        throw fail(errorQueueText());
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    ssl = SSL_new(context);
    if (!ssl) throw fail(errorQueueText());
    bool named = !isIpAddress(host);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int hostSet = named ? X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size())
                        : X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    if (hostSet != 1 || (named && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)) throw fail(errorQueueText());
    BIO* bio = BIO_new(socketMethod());
    if (!bio) throw fail(errorQueueText());
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
    SSL_set_bio(ssl, bio, bio);
    errno = 0;
    if (SSL_connect(ssl) != 1) {
        if (timedOut()) {
            ERR_clear_error();
            SSL_free(ssl);
            SSL_CTX_free(context);
            ::close(socket);
            throw StreamError(StreamError::Kind::TimedOut,
                              "TLS handshake with " + wendgate::quoteText(host) + ": no reply within the time limit");
        }
        long verified = SSL_get_verify_result(ssl);
        std::string reason = errorQueueText();
        if (verified != X509_V_OK) reason += std::string(" (") + X509_verify_cert_error_string(verified) + ")";
        if (reason.empty()) reason = "the connection ended";
        throw fail(reason);
    }
    return std::shared_ptr<TlsSession>(new TlsSession(socket, context, ssl));
}

TlsSession::~TlsSession() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    ::close(socket_);
}

std::string TlsSession::receive() {
    char buffer[16 * 1024];
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int got = SSL_read(ssl_, buffer, sizeof buffer);
        if (got > 0) return std::string(buffer, static_cast<std::size_t>(got));
        int error = SSL_get_error(ssl_, got);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
        if (error == SSL_ERROR_ZERO_RETURN) throw StreamError(StreamError::Kind::EndOfStream, "TLS connection closed");
        if (error == SSL_ERROR_SYSCALL && timedOut())
            throw StreamError(StreamError::Kind::TimedOut, "TLS receive: no data within the time limit");
        if (error == SSL_ERROR_SYSCALL && errno != 0) throw StreamError::fromErrno("TLS receive", errno);
        bool unexpectedEnd = ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
        std::string reason = errorQueueText();
        if (reason.empty() || unexpectedEnd)
            throw StreamError(StreamError::Kind::EndOfStream,
                              "TLS connection ended" + (reason.empty() ? "" : ": " + reason));
        throw StreamError(StreamError::Kind::Other, "TLS receive: " + reason);
    }
}

void TlsSession::send(std::string_view bytes) {
    if (bytes.empty()) return;
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw StreamError(StreamError::Kind::Other, "TLS send: too many bytes for one write");
    ERR_clear_error();
    errno = 0;
    int sent = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    if (sent > 0) return;
    int error = SSL_get_error(ssl_, sent);
    if (error == SSL_ERROR_SYSCALL && errno != 0) throw StreamError::fromErrno("TLS send", errno);
    throw StreamError(StreamError::Kind::Other, "TLS send: " + errorQueueText());
}

void TlsSession::closeNotify() {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

}  // namespace KoL
