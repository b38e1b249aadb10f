#include "http/SocketStream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "http/StreamError.h"

namespace KoL {
namespace {

constexpr std::size_t receiveSize = 16 * 1024;
// A buffered write goes out once this much is waiting.
constexpr std::size_t outputLimit = 64 * 1024;

}  // namespace

SocketStream::SocketStream(int socket) : socket_(socket) {}

SocketStream::~SocketStream() {
    if (socket_ >= 0) ::close(socket_);
}

bool SocketStream::fill() {
    if (inputEnded_) return false;
    if (inputPos_ == input_.size()) {
        input_.clear();
        inputPos_ = 0;
    }
    char buffer[receiveSize];
    for (;;) {
        ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
        if (got > 0) {
            input_.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
        if (got == 0) {
            inputEnded_ = true;
            return false;
        }
        if (errno != EINTR) throw StreamError::fromErrno("recv", errno);
    }
}

std::string SocketStream::readLine() {
    std::string line;
    for (;;) {
        std::size_t feed = input_.find('\n', inputPos_);
        if (feed != std::string::npos) {
            line.append(input_, inputPos_, feed + 1 - inputPos_);
            inputPos_ = feed + 1;
            return line;
        }
        line.append(input_, inputPos_);
        inputPos_ = input_.size();
        if (!fill()) return line;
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

void SocketStream::sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that went away is a failure, not a SIGPIPE.
        ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            throw StreamError::fromErrno("send", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void SocketStream::connPut(std::string_view text) {
    std::lock_guard lock(outputMutex_);
    output_ += text;
    if (output_.size() >= outputLimit) {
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

void SocketStream::writeNow(std::string_view bytes) {
    std::lock_guard lock(outputMutex_);
    std::string pending = std::move(output_);
    output_.clear();
    pending += bytes;
    sendAll(pending);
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
    if (!closed_.exchange(true)) ::shutdown(socket_, SHUT_RDWR);
}

void SocketStream::release() {
    close();
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    inputEnded_ = true;
}

}  // namespace KoL
