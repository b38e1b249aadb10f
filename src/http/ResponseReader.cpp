/*
 * Reads replies from a connection until a final one is found and returns it with its body.
 * readResponse collects and parses a head and passes it to switchResponse, which loops: nextStep
 * picks an action from the status code and the request method, and an interim reply or a first 417
 * leads to reading another head. Everything reads from the same connection position, so a body or
 * trailer has to be consumed before the next head. Malformed replies become failure values, while
 * stream failures are thrown through to the caller.
 */
#include "http/ResponseReader.h"

#include <algorithm>
#include <cctype>

#include "base/Console.h"
#include "http/StreamError.h"
#include "http/HeaderParsing.h"
#include "http/RequestBuilding.h"
#include "base/Util.h"

namespace KoL {
namespace {

// Continue and Retry lead to another head; the other three end the loop in switchResponse.
enum class Step { Continue, Retry, Done, Body, Invalid };

// The digits (2, 0, 4) give 204, which is done without a body, while a 200 has one unless the
// method is HEAD. A reply to HEAD may declare a length but sends no body, so reading one would
// wait for bytes that do not come. A first digit outside 1 to 5 is invalid.
Step nextStep(const StatusCode& code, HttpMethod method, bool retryAllowed) {
    auto [a, b, c] = code;
    int number = a * 100 + b * 10 + c;
    bool head = method == HttpMethod::Head;
    switch (a) {
        // 101 is final although it is a 1xx: what follows its head belongs to the protocol
        // switched to.
        case 1: return number == 101 ? Step::Done : Step::Continue;
        case 2: return number == 204 || number == 205 || head ? Step::Done : Step::Body;
        case 3: return number == 304 || number == 305 || head ? Step::Done : Step::Body;
        // After the one re-send a 417 is the final reply.
        case 4: return number == 417 && retryAllowed ? Step::Retry : head ? Step::Done : Step::Body;
        case 5: return head ? Step::Done : Step::Body;
        default: return Step::Invalid;
    }
}

// A chunk's size, with a bound on its value. A size line that does not
// start with a hexadecimal digit is no last chunk but a broken reply.
std::int64_t chunkSize(const std::string& line) {
    bool digitFirst = !line.empty() && std::isxdigit(static_cast<unsigned char>(line.front()));
    auto size = digitFirst ? chunkSizeOf(line) : std::nullopt;
    if (!size) throw UnreadableMessage("unrecognized chunk size " + line.substr(0, line.find_first_of("\r\n")));
    return *size;
}

// Exactly n bytes: a reply that ends before its length is cut off, and the
// bytes a reader would take for the next reply would be out of step.
std::string exactBlock(ConnFunctionsBundle& conn, std::int64_t n) {
    // A block cut short by the end of the stream comes back without a failure, so the length has
    // to be compared here.
    std::string block = conn.connGetBlock(n);
    if (static_cast<std::int64_t>(block.size()) < n)
        throw StreamError(StreamError::Kind::EndOfStream, "end of stream after " + std::to_string(block.size()) +
                                                              " of " + std::to_string(n) + " body bytes");
    return block;
}

// The head must have a status code, as it is dereferenced unchecked; switchResponse calls this
// only for steps that require one. Chunked coding takes precedence over a declared length.
ResponseResult readBody(ConnFunctionsBundle& conn, const ResponseHead& head) {
    HttpResponse response{*head.code, head.reason, head.headers, {}};
    if (auto coding = findHeader(head.headers, "Transfer-Encoding")) {
        std::string word;
        // Keeps only letters and digits, in lower case, so " Chunked" matches. "gzip, chunked"
        // becomes "gzipchunked" and is refused.
        for (char c : *coding)
            if (std::isalnum(static_cast<unsigned char>(c)))
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (word != "chunked") return ConnectionFailure::parse("switchResponse Unknown Transfer-Encoding");
        // Only a broken chunk format is turned into a value; a StreamError from the connection
        // passes through.
        try {
            response.body = readChunkedBody(conn);
        } catch (const UnreadableMessage& e) {
            return ConnectionFailure::parse(e.what());
        }
    } else if (auto length = findHeader(head.headers, "Content-Length")) {
        auto n = maybeRead<std::int64_t>(*length);
        if (!n || *n > maxDeclaredLength)
            return ConnectionFailure::parse("unrecognized content-length value " + *length);
        response.body = exactBlock(conn, *n);
    } else {
        printLine("WARNING! No content-length header!");
        // With neither field, only the end of the stream marks the end of the body, so no further
        // reply can follow on this connection.
        response.body = conn.connGetContents();
    }
    return response;
}

HeadResult readHead(ConnFunctionsBundle& conn) {
    return parseResponseHead(readHeaderLines(conn));
}

}  // namespace

// A stream that ends before the empty line leaves this loop only through the failure that
// connGetLine raises.
std::vector<std::string> readHeaderLines(ConnFunctionsBundle& conn) {
    std::vector<std::string> lines;
    do {
        lines.push_back(conn.connGetLine());
    } while (lines.back() != "\r\n");
    return lines;
}

// "HTTP/1.1 404 Not Found" gives the status word "404", the code (4, 0, 4) and the reason "Not
// Found". A status word such as "20x" still yields a head, but without a code, and switchResponse
// then reports it by that word.
HeadResult parseResponseHead(const std::vector<std::string>& lines) {
    // An empty list gives an empty status line, which fails the word count below, so lines.begin()
    // + 1 is reached only with at least one line.
    std::string statusLine = lines.empty() ? std::string() : lines.front();
    auto words = splitWords(statusLine);
    // Anything before the protocol word is not a reply of this request.
    if (words.size() < 2 || !words[0].starts_with("HTTP/"))
        return ConnectionFailure::parse("parseResponseHead Response status line parse failure: " + statusLine);
    ResponseHead head;
    head.statusWord = words[1];
    const std::string& digits = words[1];
    if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        head.code = StatusCode{digits[0] - '0', digits[1] - '0', digits[2] - '0'};
    for (std::size_t i = 2; i < words.size(); ++i) {
        if (i > 2) head.reason += ' ';
        head.reason += words[i];
    }
    head.headers = parseHeaderLines(lines.begin() + 1, lines.end());
    return head;
}

ResponseResult switchResponse(ConnFunctionsBundle& conn, bool retryAllowed, bool bodyAlreadySent, HeadResult head,
                              const HttpRequest& request) {
    for (;;) {
        if (isFailure(head)) return std::get<0>(head);
        // This refers into head, so it must not be used once head has been assigned the next
        // reply.
        const ResponseHead& current = std::get<1>(head);
        // A head without a code becomes Invalid, which makes dereferencing the code valid in the
        // other cases.
        Step step = current.code ? nextStep(*current.code, request.method.kind, retryAllowed) : Step::Invalid;
        switch (step) {
            case Step::Continue:
                // The flag keeps a second interim reply from sending the body again.
                if (!bodyAlreadySent) {
                    conn.connPut(request.body);
                    conn.connFlush();
                    bodyAlreadySent = true;
                }
                head = readHead(conn);
                break;
            case Step::Retry: {
                // The 417's own body must not be taken for the next head.
                ResponseResult refused = readBody(conn, current);
                if (isFailure(refused)) return refused;
                conn.connPut(requestHeadText(request));
                conn.connPut(request.body);
                conn.connFlush();
                retryAllowed = false;
                head = readHead(conn);
                break;
            }
            // The header fields are kept as received, so a reply to HEAD can carry a
            // Content-Length beside an empty body.
            case Step::Done: return HttpResponse{*current.code, current.reason, current.headers, {}};
            case Step::Invalid:
                return ConnectionFailure::parse("Invalid response: Response code " + current.statusWord +
                                                " not recognised");
            case Step::Body: return readBody(conn, current);
        }
    }
}

// For "5\r\nhello\r\n0\r\n\r\n" it reads the size 5, the block "hello" and its line end, then the
// size 0, and readHeaderLines takes the final empty line.
std::string readChunkedBody(ConnFunctionsBundle& conn) {
    std::string body;
    for (;;) {
        std::int64_t size = chunkSize(conn.connGetLine());
        if (size == 0) break;
        body += exactBlock(conn, size);
        std::string lineEnd = conn.connGetLine();
        if (lineEnd != "\r\n" && lineEnd != "\n")
            throw UnreadableMessage("chunk longer than its size " + std::to_string(size));
    }
    // The trailer has to be consumed although it is dropped; its lines would otherwise be read as
    // the start of the next reply, for example after a 417.
    readHeaderLines(conn);
    return body;
}

ResponseResult readResponse(ConnFunctionsBundle& conn, bool retryAllowed, bool bodyAlreadySent,
                            const HttpRequest& request) {
    return switchResponse(conn, retryAllowed, bodyAlreadySent, readHead(conn), request);
}

}  // namespace KoL
