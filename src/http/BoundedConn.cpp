/*
 * Counts the bytes read from an inner connection and throws when a reply needs more than its
 * budget. The three read methods draw on the same remaining count, so the head and body of a
 * response share one limit.
 */
#include "http/BoundedConn.h"

#include <algorithm>

#include "http/ResponseReader.h"
#include "http/StreamError.h"

namespace KoL {
namespace {

constexpr std::int64_t contentsBlock = 64 * 1024;

}  // namespace

void BoundedConn::overBudget() const {
    throw StreamError(StreamError::Kind::Other, "reply larger than " + std::to_string(budget_) + " bytes");
}

std::string BoundedConn::connGetBlock(std::int64_t n) {
    // The requested size is checked before anything is read, but only the bytes that arrive are
    // charged.
    if (n > left_) overBudget();
    std::string block = inner_.connGetBlock(n);
    left_ -= static_cast<std::int64_t>(block.size());
    return block;
}

std::string BoundedConn::connGetLine() {
    std::string line;
    for (;;) {
        // Checked before each byte, so with 3 bytes left "ab" and its line feed still come back,
        // while a longer line fails.
        if (left_ == 0) overBudget();
        std::string byte = inner_.connGetBlock(1);
        if (byte.empty()) {
            // The end of a plain stream: as the stream's own line reader.
            if (line.empty()) throw StreamError(StreamError::Kind::EndOfStream, "connGetLine: end of file");
            return line + '\n';
        }
        --left_;
        line += byte;
        if (byte == "\n") return line;
    }
}

std::string BoundedConn::connGetContents() {
    std::string contents;
    for (;;) {
        // Asks for one byte more than the budget allows, to tell a body that ends exactly at the
        // limit from a longer one: with 10 left, 10 bytes pass and an 11th fails.
        std::string block = inner_.connGetBlock(std::min(contentsBlock, left_ + 1));
        if (block.empty()) return contents;
        if (static_cast<std::int64_t>(block.size()) > left_) overBudget();
        left_ -= static_cast<std::int64_t>(block.size());
        contents += block;
    }
}

ResponseResult readResponseWithin(ConnFunctionsBundle& conn, std::optional<std::int64_t> limit,
                                  const HttpRequest& request) {
    if (!limit) return readResponse(conn, true, true, request);
    BoundedConn bounded(conn, *limit);
    return readResponse(bounded, true, true, request);
}

}  // namespace KoL
