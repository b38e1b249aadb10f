/*
 * Writes go straight to the session, past the reader's cell; closing again does nothing.
 */
#include "http/TlsStream.h"

namespace KoL {

void TlsStream::writeNow(std::string_view bytes, const std::optional<Deadline>& deadline) {
    session_->setWriteDeadline(deadline);
    session_->send(bytes);
}

void TlsStream::close() {
    if (!closed_.exchange(true)) session_->shutdown();
}

}  // namespace KoL
