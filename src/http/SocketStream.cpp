/*
 * Reads and writes a connected socket through two buffers. fill() is the one place that receives:
 * it appends to input_, and the reading methods take bytes from inputPos_ on, so what lies between
 * inputPos_ and the end of input_ has arrived but is unread. connPut gathers text in output_; a
 * full buffer, connFlush or writeNow sends it with outputMutex_ still held, which keeps the bytes
 * of concurrent writers in order. close() shuts the connection down but keeps the descriptor,
 * which the destructor or release() frees.
 */
#include "http/SocketStream.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "http/StreamError.h"

namespace KoL {
namespace {

constexpr std::size_t receiveSize = 16 * 1024;
// A buffered write goes out once this much is waiting.
constexpr std::size_t outputLimit = 64 * 1024;

constexpr const char* receiveTimeoutText = "recv: no data within the time limit";

StreamError timedOut() { return StreamError(StreamError::Kind::TimedOut, receiveTimeoutText); }

// Makes every receive on the socket that waits longer than the limit fail
// with EAGAIN; zero takes the limit away.
void setReceiveTimeout(int socket, std::chrono::microseconds limit) {
    // Whole seconds and the remainder in microseconds: a limit of 2500 ms arrives as 2500000 and
    // becomes 2 s and 500000 us.
    timeval receiveLimit{static_cast<time_t>(limit.count() / 1000000), static_cast<suseconds_t>(limit.count() % 1000000)};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receiveLimit, sizeof receiveLimit);
}

}  // namespace

SocketStream::SocketStream(int socket) : socket_(socket) {}

SocketStream::~SocketStream() {
    if (socket_ >= 0) ::close(socket_);
}

bool SocketStream::fill() {
    if (inputEnded_) return false;
    // Consumed bytes are dropped only once nothing is unread; otherwise the new bytes go behind
    // the unread ones and inputPos_ stays valid.
    if (inputPos_ == input_.size()) {
        input_.clear();
        inputPos_ = 0;
    }
    char buffer[receiveSize];
    for (;;) {
        // recv itself knows nothing of the deadline, so the bounded wait comes first; after an
        // EINTR the same absolute deadline applies again.
        if (readDeadline_) awaitSocket(socket_, POLLIN, readDeadline_, receiveTimeoutText);
        ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
        if (got > 0) {
            input_.append(buffer, static_cast<std::size_t>(got));
            received_ += static_cast<std::uint64_t>(got);
            return true;
        }
        if (got == 0) {
            inputEnded_ = true;
            return false;
        }
        // On a blocking socket this is how SO_RCVTIMEO reports its expiry.
        if (errno == EAGAIN || errno == EWOULDBLOCK) throw timedOut();
        if (errno != EINTR) throw StreamError::fromErrno("recv", errno);
    }
}

void SocketStream::setReadIdleLimit(std::optional<std::chrono::milliseconds> limit) {
    if (!limit && !idleLimitSet_) return;
    idleLimitSet_ = limit.has_value();
    // The kernel enforces it: a wait for bytes costs no extra call.
    setReceiveTimeout(socket_, limit ? std::chrono::microseconds(*limit) : std::chrono::microseconds(0));
}

bool SocketStream::awaitInputOrWake(SocketWake& wake, std::chrono::milliseconds limit) {
    // Bytes already buffered no longer show in a poll of the socket, so they are checked first;
    // otherwise the wait could run its full limit with input at hand.
    if (inputPos_ < input_.size() || inputEnded_) return true;
    return KoL::awaitInputOrWake(socket_, wake, limit);
}

std::string SocketStream::readLine(std::size_t limit) {
    std::string line;
    for (;;) {
        std::size_t room = limit - line.size();
        std::size_t feed = input_.find('\n', inputPos_);
        std::size_t take = feed == std::string::npos ? input_.size() - inputPos_ : feed + 1 - inputPos_;
        // With limit 5 and "abcdefg\n" buffered, take is 8 and room 5: "abcde" is returned and
        // "fg\n" stays for the next read.
        if (take > room) {
            line.append(input_, inputPos_, room);
            inputPos_ += room;
            return line;
        }
        line.append(input_, inputPos_, take);
        inputPos_ += take;
        // The limit is tested before fill(), so a line already at its limit does not block for
        // more bytes.
        if (feed != std::string::npos || (line.size() == limit) || !fill()) return line;
    }
}

std::string SocketStream::readUpTo(std::size_t n) {
    // Grows with what arrives: a large count costs nothing until bytes come.
    std::string block;
    while (block.size() < n) {
        if (inputPos_ == input_.size() && !fill()) break;
        std::size_t take = std::min(n - block.size(), input_.size() - inputPos_);
        block.append(input_, inputPos_, take);
        inputPos_ += take;
    }
    return block;
}

std::string SocketStream::connGetBlock(std::int64_t n) {
    if (n < 0) throw StreamError(StreamError::Kind::Other, "connGetBlock: negative byte count " + std::to_string(n));
    return readUpTo(static_cast<std::size_t>(n));
}

std::string SocketStream::connGetLine() {
    std::string line = readLine();
    if (line.empty()) throw StreamError(StreamError::Kind::EndOfStream, "connGetLine: end of file");
    if (line.back() != '\n') line += '\n';
    return line;
}

void SocketStream::sendAll(std::string_view bytes, const std::optional<Deadline>& deadline) {
    sendAllWithin(socket_, bytes, deadline, "send: the peer took no data within the time limit");
}

std::size_t SocketStream::sendWithoutWaiting(std::string_view bytes) {
    std::size_t total = 0;
    while (total < bytes.size()) {
        ssize_t sent = ::send(socket_, bytes.data() + total, bytes.size() - total, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            throw StreamError::fromErrno("send", errno);
        }
        total += static_cast<std::size_t>(sent);
    }
    return total;
}

void SocketStream::connPut(std::string_view text) {
    std::lock_guard lock(outputMutex_);
    output_ += text;
    if (output_.size() >= outputLimit) {
        // The buffer is emptied before the send, so a send that throws leaves no bytes behind to
        // go out twice.
        std::string pending = std::move(output_);
        output_.clear();
        sendAll(pending);
    }
}

void SocketStream::connFlush() {
    std::lock_guard lock(outputMutex_);
    std::string pending = std::move(output_);
    output_.clear();
    sendAll(pending);
}

void SocketStream::writeNow(std::string_view bytes, const std::optional<Deadline>& deadline) {
    std::lock_guard lock(outputMutex_);
    if (output_.empty()) return sendAll(bytes, deadline);
    std::string pending = std::move(output_);
    output_.clear();
    pending += bytes;
    sendAll(pending, deadline);
}

std::string SocketStream::connGetContents() {
    struct CloseAfter {
        SocketStream& stream;
        ~CloseAfter() { stream.close(); }
    } closeAfter{*this};
    std::string contents(input_, inputPos_);
    inputPos_ = input_.size();
    while (fill()) {
        contents.append(input_, inputPos_);
        inputPos_ = input_.size();
    }
    return contents;
}

void SocketStream::shutdownOutput() {
    connFlush();
    if (::shutdown(socket_, SHUT_WR) != 0) throw StreamError::fromErrno("shutdown", errno);
}

void SocketStream::close() {
    // The exchange lets one caller through, so repeated or concurrent calls shut down once.
    if (!closed_.exchange(true)) ::shutdown(socket_, SHUT_RDWR);
}

void SocketStream::release() {
    close();
    if (socket_ >= 0) ::close(socket_);
    // The destructor must not close this number again, as the system may have given it to another
    // descriptor by then; with inputEnded_ set, fill() returns before touching the socket.
    socket_ = -1;
    inputEnded_ = true;
}

}  // namespace KoL
