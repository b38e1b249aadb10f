/*
 * Reads and writes a TLS connection through a record kept in an exclusive cell. Readers take bytes
 * from the read buffer first and call the TLS session when it runs dry; what a reader does not
 * return is stored for the next one. Writes gather as chunks until a flush sends them joined.
 */
#include "http/SslConn.h"

#include <algorithm>

#include "http/StreamError.h"

namespace KoL {

std::string SslConnection::connGetBlock(std::int64_t n) {
    if (n < 0) throw StreamError(StreamError::Kind::Other, "connGetBlock: negative byte count " + std::to_string(n));
    return cell_.with([&](SslConn& conn) {
        // Works on a copy: a failure part-way leaves the record untouched.
        std::string buffer = conn.readBuffer;
        std::string collected;
        // With 5 bytes wanted, "abc" buffered and "defg" received next, the rounds take 3 and 2
        // bytes, return "abcde" and keep "fg". Zero returns at once without receiving.
        auto want = static_cast<std::size_t>(n);
        while (collected.size() < want) {
            if (buffer.empty()) {
                auto block = conn.tlsContext->receiveOrEnd();
                if (!block) break;
                buffer = std::move(*block);
            }
            std::size_t take = std::min(want - collected.size(), buffer.size());
            collected.append(buffer, 0, take);
            buffer.erase(0, take);
        }
        conn.readBuffer = std::move(buffer);
        return collected;
    });
}

std::string SslConnection::connGetLine() {
    return cell_.with([&](SslConn& conn) {
        std::string buffer = conn.readBuffer;
        std::string collected;
        for (;;) {
            // Uses receive, not receiveOrEnd, so an end of the stream inside a line throws instead
            // of returning a partial line.
            if (buffer.empty()) buffer = conn.tlsContext->receive();
            std::size_t feed = buffer.find('\n');
            if (feed != std::string::npos) {
                collected.append(buffer, 0, feed + 1);
                conn.readBuffer = buffer.substr(feed + 1);
                return collected;
            }
            collected += buffer;
            buffer.clear();
        }
    });
}

void SslConnection::connPut(std::string_view text) {
    cell_.with([&](SslConn& conn) { conn.pendingOutput.emplace_back(text); });
}

void SslConnection::connFlush() {
    cell_.with([&](SslConn& conn) {
        if (conn.pendingOutput.empty()) return;
        std::string joined;
        for (const auto& chunk : conn.pendingOutput)
            joined += chunk;
        conn.tlsContext->send(joined);
        // Cleared only after send returns, so a throwing send keeps the chunks pending.
        conn.pendingOutput.clear();
    });
}

std::string SslConnection::connGetContents() {
    return cell_.with([&](SslConn& conn) {
        std::string contents = conn.readBuffer;
        while (auto block = conn.tlsContext->receiveOrEnd()) contents += *block;
        conn.readBuffer.clear();
        return contents;
    });
}

}  // namespace KoL
