#pragma once
// The TLS instance of the connection operations. The connection is a cell
// holding an SslConn; every operation takes the cell, works on the record and
// puts it back changed, or unchanged when the operation fails. So operations
// on one TLS connection never overlap, and a failed one leaves the pending
// output and the read buffer as they were.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/ConnFunctions.h"
#include "base/ExclusiveCell.h"
#include "http/TlsSession.h"

namespace KoL {

struct SslConn {
    std::shared_ptr<TlsSession> tlsContext;
    std::vector<std::string> pendingOutput;  // oldest first, not yet sent
    std::string readBuffer;                  // received, not yet returned
};

class SslConnection : public ConnFunctionsBundle {
public:
    // A new connection record: empty pending output and read buffer.
    explicit SslConnection(std::shared_ptr<TlsSession> session) : cell_(SslConn{std::move(session), {}, {}}) {}

    // Exactly n bytes, fewer only when the peer ended the stream with its
    // close-notify alert before; a stream cut off before fails.
    std::string connGetBlock(std::int64_t n) override;
    // Fails when the connection ends before a line feed.
    std::string connGetLine() override;
    // Adds the text as one pending chunk; nothing is sent.
    void connPut(std::string_view text) override;
    // Sends all pending chunks joined, in one send.
    void connFlush() override;
    // Everything up to the peer's close-notify alert; a stream cut off
    // without it fails, as its end cannot be told from a truncation.
    std::string connGetContents() override;

    // A copy of the record as it stands.
    SslConn record() const { return cell_.read(); }
    // Bytes received and not yet returned to a reader.
    std::size_t bufferedCount() const {
        return cell_.with([](SslConn& conn) { return conn.readBuffer.size(); });
    }

private:
    mutable ExclusiveCell<SslConn> cell_;
};

}  // namespace KoL
