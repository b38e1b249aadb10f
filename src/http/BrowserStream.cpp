#include "http/BrowserStream.h"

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

ConnResult<std::string> BrowserStream::readLine() {
    return asResult([&] { return stream_.readLine(); });
}

ConnResult<std::string> BrowserStream::readBlock(std::int64_t n) {
    return asResult([&] { return stream_.connGetBlock(n); });
}

std::optional<ConnectionFailure> BrowserStream::write(std::string_view bytes) {
    auto result = asResult([&] {
        stream_.writeNow(bytes);
        return true;
    });
    if (isFailure(result)) return std::get<0>(result);
    return std::nullopt;
}

void BrowserStream::close() {
    if (closed_) return;
    closed_ = true;
    try {
        stream_.shutdownOutput();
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
    stream.write(responseHeadText(response));
    stream.write(response.body);
}

}  // namespace KoL
