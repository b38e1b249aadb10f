/*
 * Turns the bytes of a browser connection into a request in two stages: the head is collected line
 * by line and parsed, then the body is read by the framing that the header fields declare.
 * receiveHTTP runs both on the same stream, and the order matters because the body begins right
 * after the head's empty line. Head lines draw on one byte budget passed along by reference, while
 * the size lines and trailer of a chunked body draw on a second one. Failures travel as the first
 * alternative of a result, so a step checks isFailure before it takes the value from the second.
 */
#include "http/RequestReader.h"

#include <algorithm>
#include <cctype>

#include "http/HeaderParsing.h"
#include "base/Util.h"

namespace KoL {
namespace {

bool isLineEnd(const std::string& line) {
    return line == "\r\n" || line == "\n";
}

// Gives -1 for a character that is no digit of the base, which ends a number. With base 16 'f'
// gives 15; with base 8 '9' gives -1, as 9 is not below 8.
int digitValue(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    return d < base ? d : -1;
}

// The value read the way an integer literal is read: leading white space,
// an optional minus sign, decimal digits or a 0x / 0o prefix with hexadecimal
// or octal digits; text after the number is ignored. Nothing when no number
// starts the text; a magnitude beyond maxDeclaredLength stays just above it.
std::optional<std::int64_t> readIntegerLiteral(const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    bool negative = pos < text.size() && text[pos] == '-';
    if (negative) ++pos;
    int base = 10;
    if (pos + 2 < text.size() && text[pos] == '0') {
        char prefix = static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos + 1])));
        int candidate = prefix == 'x' ? 16 : prefix == 'o' ? 8 : 10;
        // The prefix counts only when a digit of its base follows. "0x1F" is read as hexadecimal
        // from the '1', while "0xg" stays decimal and gives 0 from its first character.
        if (candidate != 10 && digitValue(text[pos + 2], candidate) >= 0) {
            base = candidate;
            pos += 2;
        }
    }
    if (pos >= text.size() || digitValue(text[pos], base) < 0) return std::nullopt;
    std::int64_t value = 0;
    // The cap is applied after each digit, so a long run of digits settles at maxDeclaredLength +
    // 1 instead of growing further.
    for (; pos < text.size() && digitValue(text[pos], base) >= 0; ++pos)
        value = std::min(value * base + digitValue(text[pos], base), maxDeclaredLength + 1);
    return negative ? -value : value;
}

ConnectionFailure commandLineFailure(const std::string& line) {
    return ConnectionFailure::parse("parseRequestHead Request command line parse failure: " + line);
}

ConnectionFailure headTooLarge() {
    return ConnectionFailure::parse(
        "receiveHTTP request head larger than " + std::to_string(maxRequestHeadBytes) + " bytes", 431);
}

ConnectionFailure bodyTooLarge() {
    return ConnectionFailure::parse(
        "receiveHTTP request body larger than " + std::to_string(maxRequestBodyBytes) + " bytes", 413);
}

// One line of a head, taken from what is left of its byte budget. A stream
// that ends inside the head is a closed connection: the request is not
// whole.
ConnResult<std::string> headLine(BrowserStream& stream, std::size_t& budget) {
    auto read = stream.readLine(budget);
    if (isFailure(read)) return read;
    const std::string& line = std::get<1>(read);
    // Relies on readLine returning at most budget bytes; the unsigned count would wrap around
    // otherwise.
    budget -= line.size();
    // A line without its line feed was cut by the budget or by the end of the stream, and what is
    // left of the budget tells which. With 10 bytes left, a line of 12 comes back as 10 bytes, the
    // budget drops to 0 and the failure is the one for a head too large.
    if (!line.empty() && line.back() == '\n') return read;
    return budget == 0 ? headTooLarge() : ConnectionFailure::closed();
}

// Lines up to and including one that is a line end alone.
ConnResult<std::vector<std::string>> readLinesToEnd(BrowserStream& stream, std::vector<std::string> lines,
                                                    std::size_t& budget) {
    for (;;) {
        auto line = headLine(stream, budget);
        if (isFailure(line)) return std::get<0>(line);
        lines.push_back(std::move(std::get<1>(line)));
        // The closing line end stays in the list, so callers pass it on to parseHeaderLines
        // together with the field lines.
        if (isLineEnd(lines.back())) return lines;
    }
}

// Repeats size line, data and line end until a size of 0, then reads the trailer. For
// "4\r\nwiki\r\n0\r\n\r\n" it takes the size 4, the block "wiki" and its line end, stops at the 0,
// and finds a trailer of just the empty line. The body is "wiki" and the trailer fields start with
// a Content-Length of 4.
ConnResult<std::string> readChunked(BrowserStream& stream, HttpHeaders& trailer) {
    std::string body;
    // The size lines, the line ends after the chunks and the trailer share
    // one budget, as the head does.
    std::size_t budget = maxRequestHeadBytes;
    for (;;) {
        auto line = headLine(stream, budget);
        if (isFailure(line)) return std::get<0>(line);
        const std::string& sizeLine = std::get<1>(line);
        // Taking the front is valid because headLine succeeds only with a line that ends in a line
        // feed, so the line is not empty.
        if (digitValue(sizeLine.front(), 16) < 0)
            return ConnectionFailure::parse("unrecognized chunk size " + sizeLine.substr(0, sizeLine.find_first_of("\r\n")));
        auto size = chunkSizeOf(sizeLine);
        // The total is checked before the chunk is read: with 60 MiB collected, a declared chunk
        // of 5 MiB is refused without taking its data. A total of exactly the limit passes.
        if (!size || static_cast<std::int64_t>(body.size()) + *size > maxRequestBodyBytes) return bodyTooLarge();
        // The last chunk has no data and no line end of its own; the trailer lines follow its size
        // line directly.
        if (*size == 0) break;
        auto chunk = stream.readBlock(*size);
        if (isFailure(chunk)) return std::get<0>(chunk);
        if (static_cast<std::int64_t>(std::get<1>(chunk).size()) < *size) return ConnectionFailure::closed();
        body += std::get<1>(chunk);
        auto lineEnd = headLine(stream, budget);
        if (isFailure(lineEnd)) return std::get<0>(lineEnd);
        // What follows the data must be a bare line end. For "3\r\nabcd\r\n" the block is "abc"
        // and the next line is "d\r\n", which shows that the size and the data disagree.
        if (!isLineEnd(std::get<1>(lineEnd)))
            return ConnectionFailure::parse("receiveHTTP chunk longer than its size " + std::to_string(*size));
    }
    auto lines = readLinesToEnd(stream, {}, budget);
    if (isFailure(lines)) return std::get<0>(lines);
    const auto& trailerLines = std::get<1>(lines);
    trailer = parseHeaderLines(trailerLines.begin(), trailerLines.end());
    trailer.insert(trailer.begin(), {"Content-Length", std::to_string(body.size())});
    return body;
}

}  // namespace

// Needs a method and a target; words after the third are ignored. A line of two words such as "GET
// /x" is accepted and gets no version field.
ConnResult<RequestHead> parseRequestHead(const std::vector<std::string>& lines) {
    if (lines.empty() || lines.front().empty()) return ConnectionFailure::closed();
    const std::string& requestLine = lines.front();
    auto words = splitWords(requestLine);
    if (words.size() < 2) return commandLineFailure(requestLine);
    std::string target;
    // Raw square brackets are percent-encoded before the target is parsed: "/a?b[0]=1" becomes
    // "/a?b%5B0%5D=1".
    for (char c : words[1]) {
        if (c == '[')
            target += "%5B";
        else if (c == ']')
            target += "%5D";
        else
            target += c;
    }
    auto uri = Uri::parseReference(target);
    if (!uri) return commandLineFailure(requestLine);
    RequestHead head{RequestMethod::fromWord(words[0]), std::move(*uri),
                     parseHeaderLines(lines.begin() + 1, lines.end())};
    if (words.size() > 2 && words[2] != "HTTP/1.1")
        head.headers.insert(head.headers.begin(), {"X-HTTP-Version", words[2]});
    return head;
}

// On success the stream stands at the first byte of the body, so receiveRequestBody has to be the
// next reader of it.
RequestResult receiveRequestHead(BrowserStream& stream) {
    std::size_t budget = maxRequestHeadBytes;
    std::vector<std::string> lines;
    for (;;) {
        auto line = stream.readLine(budget);
        if (isFailure(line)) return std::get<0>(line);
        std::string& text = std::get<1>(line);
        // Skipped empty lines are charged too and leave less of the budget for the head itself.
        budget -= text.size();
        // Nothing but empty lines before the end: the browser sent no request.
        if (text.empty()) return ConnectionFailure::closed();
        if (text.back() != '\n') return budget == 0 ? headTooLarge() : ConnectionFailure::closed();
        if (!isLineEnd(text)) {
            lines.push_back(std::move(text));
            break;
        }
    }
    auto rest = readLinesToEnd(stream, std::move(lines), budget);
    if (isFailure(rest)) return std::get<0>(rest);
    auto parsed = parseRequestHead(std::get<1>(rest));
    if (isFailure(parsed)) return std::get<0>(parsed);
    RequestHead& head = std::get<1>(parsed);
    return HttpRequest{head.method, std::move(head.uri), std::move(head.headers), {}};
}

// An empty optional means success. The request is changed only after the whole body has arrived,
// so a failure leaves it as it was. Transfer-Encoding is looked up first and, when present,
// decides the framing alone.
std::optional<ConnectionFailure> receiveRequestBody(BrowserStream& stream, HttpRequest& request) {
    if (auto coding = findHeader(request.headers, "Transfer-Encoding")) {
        std::string word = asciiLower(*coding);
        auto begin = word.find_first_not_of(" \t\r\n\f\v");
        auto end = word.find_last_not_of(" \t\r\n\f\v");
        // Surrounding white space is cut off: for " Chunked" begin is 1 and end is 7, which leaves
        // the 7 characters of "chunked". A value of white space alone becomes empty and is
        // refused, as is a list such as "gzip, chunked".
        word = begin == std::string::npos ? std::string() : word.substr(begin, end + 1 - begin);
        if (word != "chunked") return ConnectionFailure::parse("receiveHTTP Unknown Transfer-Encoding");
        HttpHeaders trailer;
        auto body = readChunked(stream, trailer);
        if (isFailure(body)) return std::get<0>(body);
        request.body = std::move(std::get<1>(body));
        request.headers.insert(request.headers.end(), trailer.begin(), trailer.end());
    } else if (auto length = findHeader(request.headers, "Content-Length")) {
        auto n = readIntegerLiteral(*length);
        if (!n) return ConnectionFailure::parse("unrecognized Content-Length value " + *length);
        if (*n > maxRequestBodyBytes) return bodyTooLarge();
        auto body = stream.readBlock(*n);
        if (isFailure(body)) return std::get<0>(body);
        // A body cut off by the end of the stream is not the request the
        // browser meant: it is never passed on.
        if (static_cast<std::int64_t>(std::get<1>(body).size()) < *n) return ConnectionFailure::closed();
        request.body = std::move(std::get<1>(body));
    }
    return std::nullopt;
}

RequestResult receiveHTTP(BrowserStream& stream) {
    RequestResult request = receiveRequestHead(stream);
    if (isFailure(request)) return request;
    // The body is filled into the request held inside the result, so the same object is returned
    // complete.
    if (auto failure = receiveRequestBody(stream, std::get<1>(request))) return *failure;
    return request;
}

}  // namespace KoL
