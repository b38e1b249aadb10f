/*
 * Runs a TLS client over a non-blocking socket by way of a custom OpenSSL BIO. connect makes the
 * context, sets up verification, does the handshake and hands the socket, context and SSL object
 * to the session. Receives and sends follow one loop: try the library call under the mutex and,
 * when it would block, release the mutex, wait for the socket event it asked for and try again.
 * The error queue and errno are cleared before these reads and writes, since a failure is judged
 * from both.
 */
#include "http/TlsSession.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "base/Notation.h"
#include "http/StreamError.h"

namespace KoL {
namespace {

// The TLS layer's socket I/O. Sends carry MSG_NOSIGNAL, so a peer that went
// away is a failure of the call and never a SIGPIPE.
int socketOf(BIO* bio) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

// Clears the retry flags first, or a stale one would make a real failure look like a call to
// repeat. A short count is fine: the library sends the rest itself.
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
        // The socket does not block: the caller waits for it and tries again.
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
        return -1;
    }
}

// OpenSSL flushes the BIO during the handshake and takes a result of 0 as a failure, so flush must
// answer 1 though nothing is buffered here.
long bioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// Built once, at the first call, and shared by the sessions. It has no destroy hook, so freeing a
// BIO leaves the socket open for the session to close.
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

// The socket event a call that would block waits for; 0 for any other outcome.
short awaitedEvent(int error) {
    if (error == SSL_ERROR_WANT_READ) return POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) return POLLOUT;
    return 0;
}

void setNonBlocking(int socket) {
    int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) throw StreamError::fromErrno("fcntl", errno);
}

}  // namespace

std::shared_ptr<TlsSession> TlsSession::connect(int socket, const std::string& host,
                                                const std::optional<Deadline>& deadline) {
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = nullptr;
    auto release = [&] {
        if (ssl) SSL_free(ssl);
        if (context) SSL_CTX_free(context);
        ::close(socket);
    };
    // Callers pass errorQueueText() as the argument, so the queue is read before release frees the
    // objects.
    auto fail = [&](const std::string& reason) -> StreamError {
        release();
        return StreamError(StreamError::Kind::Other,
                           "TLS handshake with " + wendgate::quoteText(host) + " failed: " + reason);
    };
    if (!context) throw fail(errorQueueText());
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 || SSL_CTX_set_default_verify_paths(context) != 1)
        throw fail(errorQueueText());
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // A renegotiation would make a write wait for the reading thread's data.
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
    // The SSL object copies the context's settings when it is made, so the verification and
    // options above must be set before this.
    ssl = SSL_new(context);
    if (!ssl) throw fail(errorQueueText());
    // A write that could not finish is repeated from a copy of its bytes.
    SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    bool named = !isIpAddress(host);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int hostSet = named ? X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size())
                        : X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    if (hostSet != 1 || (named && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)) throw fail(errorQueueText());
    BIO* bio = BIO_new(socketMethod());
    if (!bio) throw fail(errorQueueText());
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
    // Passing the same BIO for both directions hands over its one reference, so SSL_free frees it
    // too.
    SSL_set_bio(ssl, bio, bio);
    try {
        setNonBlocking(socket);
    } catch (const StreamError& e) {
        throw fail(e.what());
    }
    for (;;) {
        errno = 0;
        int done = SSL_connect(ssl);
        if (done == 1) break;
        short event = awaitedEvent(SSL_get_error(ssl, done));
        if (event == 0) {
            // The reason falls back in turn: queued errors with the verification result, then
            // errno, then a fixed text.
            long verified = SSL_get_verify_result(ssl);
            std::string reason = errorQueueText();
            if (verified != X509_V_OK) reason += std::string(" (") + X509_verify_cert_error_string(verified) + ")";
            if (reason.empty() && errno != 0) reason = std::strerror(errno);
            if (reason.empty()) reason = "the connection ended";
            throw fail(reason);
        }
        try {
            awaitSocket(socket, event, deadline, "TLS handshake with " + wendgate::quoteText(host) +
                                                     ": no reply within the time limit");
        } catch (...) {
            // Rethrown as it came: fail would turn a TimedOut kind into Other.
            ERR_clear_error();
            release();
            throw;
        }
    }
    return std::shared_ptr<TlsSession>(new TlsSession(socket, context, ssl));
}

// Sends no close-notify alert; a caller wanting one calls closeNotify before the last reference
// goes.
TlsSession::~TlsSession() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    ::close(socket_);
}

// A receive already waiting keeps the deadline it copied and sees the new one only at its next
// attempt.
void TlsSession::setReadDeadline(std::optional<Deadline> deadline) {
    std::lock_guard lock(mutex_);
    readDeadline_ = deadline;
}

void TlsSession::setWriteDeadline(std::optional<Deadline> deadline) {
    std::lock_guard lock(mutex_);
    writeDeadline_ = deadline;
}

std::string TlsSession::receive() {
    if (auto block = receiveOrEnd()) return std::move(*block);
    throw StreamError(StreamError::Kind::EndOfStream, "TLS connection closed");
}

std::optional<std::string> TlsSession::receiveOrEnd() {
    char buffer[16 * 1024];
    for (;;) {
        short event = 0;
        std::optional<Deadline> deadline;
        {
            std::lock_guard lock(mutex_);
            deadline = readDeadline_;
            ERR_clear_error();
            errno = 0;
            int got = SSL_read(ssl_, buffer, sizeof buffer);
            if (got > 0) {
                received_ += static_cast<std::uint64_t>(got);
                return std::string(buffer, static_cast<std::size_t>(got));
            }
            int error = SSL_get_error(ssl_, got);
            event = awaitedEvent(error);
            if (event == 0) {
                if (error == SSL_ERROR_ZERO_RETURN) return std::nullopt;
                if (error == SSL_ERROR_SYSCALL && errno != 0) throw StreamError::fromErrno("TLS receive", errno);
                // Peeked at before errorQueueText empties the queue. A cut-off stream shows as
                // this reason, or as an empty queue with errno zero; both become EndOfStream.
                bool unexpectedEnd = ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
                std::string reason = errorQueueText();
                if (reason.empty() || unexpectedEnd)
                    throw StreamError(StreamError::Kind::EndOfStream,
                                      "TLS connection ended" + (reason.empty() ? "" : ": " + reason));
                throw StreamError(StreamError::Kind::Other, "TLS receive: " + reason);
            }
        }
        awaitSocket(socket_, event, deadline, "TLS receive: no data within the time limit");
    }
}

bool TlsSession::awaitInputOrWake(SocketWake& wake, std::chrono::milliseconds limit) {
    {
        std::lock_guard lock(mutex_);
        // Bytes the library has already taken off the socket would not wake a wait on it, so the
        // library is asked first.
        if (SSL_pending(ssl_) > 0 || SSL_has_pending(ssl_)) return true;
    }
    return KoL::awaitInputOrWake(socket_, wake, limit);
}

// After a nonzero result OpenSSL may hold a partly sent record, so the repeat must bring the same
// bytes; only their address may change.
short TlsSession::writeOnce(std::string_view bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw StreamError(StreamError::Kind::Other, "TLS send: too many bytes for one write");
    ERR_clear_error();
    errno = 0;
    int sent = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    // Without the partial-write mode a success took all the bytes.
    if (sent > 0) return 0;
    int error = SSL_get_error(ssl_, sent);
    if (short event = awaitedEvent(error)) return event;
    if (error == SSL_ERROR_SYSCALL && errno != 0) throw StreamError::fromErrno("TLS send", errno);
    throw StreamError(StreamError::Kind::Other, "TLS send: " + errorQueueText());
}

void TlsSession::send(std::string_view bytes) {
    // writeOnce counts a result of 0 from the library as a failure, so empty input must not reach
    // it.
    if (bytes.empty()) return;
    for (;;) {
        short event = 0;
        std::optional<Deadline> deadline;
        {
            std::lock_guard lock(mutex_);
            deadline = writeDeadline_;
            event = writeOnce(bytes);
        }
        if (event == 0) return;
        if (event == POLLIN) {
            // Only a handshake message makes a write wait for data, and the
            // reading thread may take that data first: look again soon.
            auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
            // With the deadline 50 ms off, this pauses up to 10 ms and tries again, its own
            // timeout being expected and swallowed. With 4 ms left it falls through to the wait
            // below, which reports the timeout against the real deadline.
            if (!deadline || soon < *deadline) {
                try {
                    awaitSocket(socket_, POLLIN, soon, "");
                } catch (const StreamError&) {
                }
                continue;
            }
        }
        awaitSocket(socket_, event, deadline, "TLS send: the peer took no data within the time limit");
    }
}

bool TlsSession::trySend(std::string_view bytes) {
    if (bytes.empty()) return true;
    std::lock_guard lock(mutex_);
    return writeOnce(bytes) == 0;
}

// Tries once and does not wait for the peer's alert. The second clear keeps an ignored error off
// this thread's queue.
void TlsSession::closeNotify() {
    std::lock_guard lock(mutex_);
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

// Takes no lock, so it can interrupt a session in use. The descriptor stays open until the
// destructor, so its number cannot be reused under a waiting thread.
void TlsSession::shutdown() { ::shutdown(socket_, SHUT_RDWR); }

}  // namespace KoL
