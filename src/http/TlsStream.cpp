/*
 * Joins a buffering reader and direct writes on one TLS session, with a close that acts once.
 */
#include "http/TlsStream.h"

namespace KoL {

void TlsStream::writeNow(std::string_view bytes, const std::optional<Deadline>& deadline) {
    session_->setWriteDeadline(deadline);
    session_->send(bytes);
}

std::string TlsStream::connGetContents() {
    struct CloseAfter {
        TlsStream& stream;
        ~CloseAfter() { stream.close(); }
    } closeAfter{*this};
    return reads_.connGetContents();
}

bool TlsStream::awaitInputOrWake(SocketWake& wake, std::chrono::milliseconds limit) {
    // These bytes have already left the session, whose own check cannot see them.
    if (reads_.bufferedCount() > 0) return true;
    return session_->awaitInputOrWake(wake, limit);
}

void TlsStream::close() {
    if (!closed_.exchange(true)) session_->shutdown();
}

}  // namespace KoL
