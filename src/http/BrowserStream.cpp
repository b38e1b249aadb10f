#include "http/BrowserStream.h"

#include <sys/socket.h>
#include <sys/time.h>

namespace KoL {
namespace {

template <class F>
auto asResult(F&& f) -> ConnResult<decltype(f())> {
    try {
        return f();
    } catch (...) {
        return connectionFailureOf(std::current_exception());
    }
}

}  // namespace

BrowserStream::BrowserStream(int socket, BrowserTimeLimits limits)
    : stream_(socket), limits_(limits), acceptedAt_(std::chrono::steady_clock::now()) {
    auto idle = std::chrono::duration_cast<std::chrono::microseconds>(limits_.idle).count();
    timeval sendLimit{static_cast<time_t>(idle / 1000000), static_cast<suseconds_t>(idle % 1000000)};
    // A browser that stops reading the answer makes a send fail in time.
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    limitReadsToHead();
}

void BrowserStream::limitReadsToHead() {
    stream_.setReadIdleLimit(std::nullopt);
    stream_.setReadDeadline(acceptedAt_ + limits_.head);
}

void BrowserStream::limitReadsByIdle() {
    stream_.setReadDeadline(std::nullopt);
    stream_.setReadIdleLimit(limits_.idle);
}

ConnResult<std::string> BrowserStream::readLine(std::size_t limit) {
    return asResult([&] { return stream_.readLine(limit); });
}

ConnResult<std::string> BrowserStream::readBlock(std::int64_t n) {
    return asResult([&] { return stream_.connGetBlock(n); });
}

std::optional<ConnectionFailure> BrowserStream::write(std::string_view bytes, std::string_view more) {
    auto result = asResult([&] {
        if (!more.empty()) stream_.connPut(bytes);
        stream_.writeNow(more.empty() ? bytes : more);
        return true;
    });
    if (isFailure(result)) return std::get<0>(result);
    return std::nullopt;
}

void BrowserStream::close() { closeWithin(limits_.drain); }

void BrowserStream::closeAtOnce() { closeWithin(std::chrono::milliseconds(0)); }

void BrowserStream::endAnswer() {
    if (answerEnded_ || closed_) return;
    answerEnded_ = true;
    try {
        stream_.shutdownOutput();
    } catch (...) {
    }
}

void BrowserStream::closeWithin(std::chrono::milliseconds drain) {
    if (closed_) return;
    closed_ = true;
    try {
        stream_.setReadIdleLimit(std::nullopt);
        stream_.setReadDeadline(std::chrono::steady_clock::now() + drain);
        if (!answerEnded_) stream_.shutdownOutput();
        // The browser sees the end of the answer now; what it still sends is
        // read and dropped, so that closing does not reset the connection
        // before the browser has read everything.
        while (!stream_.readUpTo(64 * 1024).empty()) {
        }
    } catch (...) {
    }
    stream_.release();
}

std::string responseHeadText(const HttpResponse& response) {
    std::string head = "HTTP/1.1 ";
    for (int digit : response.code)
        head += static_cast<char>('0' + digit);
    head += ' ';
    head += response.reason;
    head += "\r\n";
    for (const auto& header : response.headers)
        head += header.name + ": " + header.value + "\r\n";
    head += "\r\n";
    return head;
}

void writeResponse(BrowserStream& stream, const HttpResponse& response) {
    // Head and body in one send: the browser gets them in as few segments
    // as they fit.
    stream.write(responseHeadText(response), response.body);
}

}  // namespace KoL
