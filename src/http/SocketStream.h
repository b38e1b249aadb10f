#pragma once
// A buffered stream over a connected TCP socket, read and written in both
// directions; the plain-socket instance of the connection operations. One
// reader thread and one writer thread may use it at the same time: the two
// directions share nothing but the socket.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/SocketWait.h"
#include "http/UpstreamStream.h"

namespace KoL {

class SocketStream : public UpstreamStream {
public:
    // Takes ownership of the connected socket.
    explicit SocketStream(int socket);
    ~SocketStream() override;
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    // At the end of the stream: the bytes that were left, possibly none.
    std::string connGetBlock(std::int64_t n) override;
    // A last line without a line feed gets one; with nothing left it fails
    // with an end-of-stream failure.
    std::string connGetLine() override;
    void connPut(std::string_view text) override;
    void connFlush() override;
    // Reads to the end of the stream, then closes the stream (also when
    // reading fails).
    std::string connGetContents() override;

    // The bytes up to and including the next line feed; at the end of the
    // stream what is left without a line feed, or nothing. With a limit, at
    // most that many bytes are taken: a longer line comes back cut, without
    // its line feed.
    std::string readLine(std::size_t limit = std::string::npos);
    // Up to n bytes, fewer at the end of the stream; n must not be negative.
    std::string readUpTo(std::size_t n);
    // Sends the bytes at once, with whatever was buffered before them;
    // with a deadline, waiting for the socket past it fails.
    void writeNow(std::string_view bytes, const std::optional<Deadline>& deadline = std::nullopt) override;
    // Sends what the socket takes without waiting; the number of bytes
    // sent. Only when nothing is buffered and no other thread writes.
    std::size_t sendWithoutWaiting(std::string_view bytes) override;

    // Time limits on reading; a read that runs into one fails. The deadline
    // bounds all reads until it is changed; the idle limit bounds each wait
    // for the next bytes.
    void setReadDeadline(std::optional<Deadline> deadline) override { readDeadline_ = deadline; }
    void setReadIdleLimit(std::optional<std::chrono::milliseconds> limit);

    bool awaitInputOrWake(SocketWake& wake, std::chrono::milliseconds limit) override;

    std::uint64_t receivedCount() const override { return received_; }
    std::uint64_t consumedCount() const override { return received_ - (input_.size() - inputPos_); }

    // Ends the sending direction (after sending what is buffered).
    void shutdownOutput();
    // Ends both directions; the socket itself is released with the object,
    // so another thread blocked on the stream wakes up safely.
    void close() override;
    // Ends both directions and releases the socket at once; only for a
    // stream that no other thread uses.
    void release();
    bool isClosed() const override { return closed_; }
    int socket() const { return socket_; }

private:
    // Receives more bytes into the read buffer; false at the end of the stream.
    bool fill();
    void sendAll(std::string_view bytes, const std::optional<Deadline>& deadline = std::nullopt);

    int socket_;
    std::atomic<bool> closed_{false};

    // Input side, used by the reading thread only.
    std::string input_;
    std::size_t inputPos_ = 0;
    bool inputEnded_ = false;
    std::uint64_t received_ = 0;
    std::optional<Deadline> readDeadline_;
    bool idleLimitSet_ = false;

    // Output side, used by the writing thread only.
    std::mutex outputMutex_;
    std::string output_;
};

}  // namespace KoL
