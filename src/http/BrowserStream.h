#pragma once
// The buffered stream over a connection accepted by the local server. Its
// read and write failures come back as connection failure values, never as
// raised failures.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/ConnectionFailure.h"
#include "http/HttpTypes.h"
#include "http/SocketStream.h"

namespace KoL {

// How long a browser may take. A browser that never completes its request,
// or never closes after the answer, must not hold its thread for ever.
struct BrowserTimeLimits {
    // The request head must have arrived this long after the accept.
    std::chrono::milliseconds head{std::chrono::seconds(60)};
    // Reading the body, and each write of the answer, fail after this long
    // without progress.
    std::chrono::milliseconds idle{std::chrono::seconds(60)};
    // What the browser still sends after the answer is read and dropped for
    // at most this long.
    std::chrono::milliseconds drain{std::chrono::seconds(3)};
};

class BrowserStream {
public:
    // Takes ownership of the accepted socket; the head's time limit runs
    // from now.
    explicit BrowserStream(int socket, BrowserTimeLimits limits = {});

    // Reads from here on are bounded by the head's limit (from the accept),
    // or each by the idle limit.
    void limitReadsToHead();
    void limitReadsByIdle();

    // The bytes up to and including the next line feed; an empty text at the
    // end of the stream. With a limit, a longer line comes back cut after
    // that many bytes, without its line feed.
    ConnResult<std::string> readLine(std::size_t limit = std::string::npos);
    // Up to n bytes, fewer at the end of the stream; a negative n fails.
    ConnResult<std::string> readBlock(std::int64_t n);
    // Writes the bytes (and then `more`) and sends them at once, in one send
    // when the socket takes them.
    std::optional<ConnectionFailure> write(std::string_view bytes, std::string_view more = {});

    // Sends what is buffered and ends the sending direction: the browser
    // has the whole answer. Failures are ignored; close follows later.
    void endAnswer();
    // Ends the connection gracefully: sends what is buffered, ends the
    // sending direction, reads and drops what the browser still sends until
    // it closes or a read fails, then closes. Failures are ignored; a second
    // call does nothing.
    void close();
    // The same, but drops only what the browser has sent already: for a
    // thread that must not wait.
    void closeAtOnce();

    int socket() const { return stream_.socket(); }

private:
    void closeWithin(std::chrono::milliseconds drain);

    SocketStream stream_;
    BrowserTimeLimits limits_;
    std::chrono::steady_clock::time_point acceptedAt_;
    bool closed_ = false;
    bool answerEnded_ = false;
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
