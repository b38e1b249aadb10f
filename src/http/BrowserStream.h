#pragma once
// The buffered stream over a connection accepted by the local server. Its
// read and write failures come back as connection failure values, never as
// raised failures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/ConnectionFailure.h"
#include "http/HttpTypes.h"
#include "http/SocketStream.h"

namespace KoL {

class BrowserStream {
public:
    // Takes ownership of the accepted socket.
    explicit BrowserStream(int socket) : stream_(socket) {}

    // The bytes up to and including the next line feed; an empty text at the
    // end of the stream.
    ConnResult<std::string> readLine();
    // Up to n bytes, fewer at the end of the stream; a negative n fails.
    ConnResult<std::string> readBlock(std::int64_t n);
    // Writes the bytes and sends them at once.
    std::optional<ConnectionFailure> write(std::string_view bytes);

    // Ends the connection gracefully: sends what is buffered, ends the
    // sending direction, reads and drops what the browser still sends until
    // it closes or a read fails, then closes. Failures are ignored; a second
    // call does nothing.
    void close();

    int socket() const { return stream_.socket(); }

private:
    SocketStream stream_;
    bool closed_ = false;
};

// The answer on the browser's connection: the head text ("HTTP/1.1", the
// three digits, the reason phrase, the header lines in order, the empty
// line), then the body, as two writes. Nothing is added; the outcome of the
// writes is not looked at and the stream stays open.
void writeResponse(BrowserStream& stream, const HttpResponse& response);
// The head text that writeResponse writes.
std::string responseHeadText(const HttpResponse& response);

inline void closeStream(BrowserStream& stream) {
    stream.close();
}

}  // namespace KoL
