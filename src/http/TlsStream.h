#pragma once
// A TLS connection as a session's connection manager uses it: the replies
// are read through the TLS instance of the connection operations while
// another thread writes requests straight to the TLS session, which lets a
// reader and a writer share it.

#include <atomic>
#include <memory>

#include "http/SslConn.h"
#include "http/TlsSession.h"
#include "http/UpstreamStream.h"

namespace KoL {

class TlsStream : public UpstreamStream {
public:
    explicit TlsStream(std::shared_ptr<TlsSession> session) : session_(session), reads_(std::move(session)) {}

    std::string connGetBlock(std::int64_t n) override { return reads_.connGetBlock(n); }
    std::string connGetLine() override { return reads_.connGetLine(); }
    // Only for the reading thread (the body an interim reply asks for):
    // writeNow does not send what these collect.
    void connPut(std::string_view text) override { reads_.connPut(text); }
    void connFlush() override { reads_.connFlush(); }
    // Reads to the peer's close-notify, then closes the stream (also when
    // reading fails): nothing can follow on it.
    std::string connGetContents() override;

    std::size_t sendWithoutWaiting(std::string_view bytes) override {
        return session_->trySend(bytes) ? bytes.size() : 0;
    }
    void writeNow(std::string_view bytes, const std::optional<Deadline>& deadline = std::nullopt) override;
    void setReadDeadline(std::optional<Deadline> deadline) override { session_->setReadDeadline(deadline); }

    bool awaitInputOrWake(SocketWake& wake, std::chrono::milliseconds limit) override;

    std::uint64_t receivedCount() const override { return session_->receivedCount(); }
    // Only for the reading thread.
    std::uint64_t consumedCount() const override { return session_->receivedCount() - reads_.bufferedCount(); }

    void close() override;
    bool isClosed() const override { return closed_; }

private:
    std::shared_ptr<TlsSession> session_;
    SslConnection reads_;
    std::atomic<bool> closed_{false};
};

}  // namespace KoL
