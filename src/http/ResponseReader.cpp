#include "http/ResponseReader.h"

#include <algorithm>
#include <cctype>

#include "base/Console.h"
#include "http/HeaderParsing.h"
#include "http/RequestBuilding.h"
#include "base/Util.h"

namespace KoL {
namespace {

enum class Step { Continue, Retry, Done, Body, Invalid };

Step nextStep(const StatusCode& code, HttpMethod method, bool retryAllowed) {
    auto [a, b, c] = code;
    int number = a * 100 + b * 10 + c;
    bool head = method == HttpMethod::Head;
    switch (a) {
        case 1: return number == 101 ? Step::Done : Step::Continue;
        case 2: return number == 204 || number == 205 || head ? Step::Done : Step::Body;
        case 3: return number == 304 || number == 305 || head ? Step::Done : Step::Body;
        // After the one re-send a 417 is the final reply.
        case 4: return number == 417 && retryAllowed ? Step::Retry : head ? Step::Done : Step::Body;
        case 5: return head ? Step::Done : Step::Body;
        default: return Step::Invalid;
    }
}

// A chunk's size, with a bound on its value.
std::int64_t chunkSize(const std::string& line) {
    auto size = chunkSizeOf(line);
    if (!size) {
        std::size_t digits = line.find_first_not_of("0123456789abcdefABCDEF");
        throw UnreadableMessage("unrecognized chunk size " + line.substr(0, digits));
    }
    return *size;
}

ResponseResult readBody(ConnFunctionsBundle& conn, const ResponseHead& head) {
    HttpResponse response{*head.code, head.reason, head.headers, {}};
    if (auto coding = findHeader(head.headers, "Transfer-Encoding")) {
        std::string word;
        for (char c : *coding)
            if (std::isalnum(static_cast<unsigned char>(c)))
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (word != "chunked") return ConnectionFailure::parse("switchResponse Unknown Transfer-Encoding");
        try {
            response.body = readChunkedBody(conn);
        } catch (const UnreadableMessage& e) {
            return ConnectionFailure::parse(e.what());
        }
    } else if (auto length = findHeader(head.headers, "Content-Length")) {
        auto n = maybeRead<std::int64_t>(*length);
        if (!n || *n > maxDeclaredLength)
            return ConnectionFailure::parse("unrecognized content-length value " + *length);
        response.body = conn.connGetBlock(*n);
    } else {
        printLine("WARNING! No content-length header!");
        response.body = conn.connGetContents();
    }
    return response;
}

HeadResult readHead(ConnFunctionsBundle& conn) {
    return parseResponseHead(readHeaderLines(conn));
}

}  // namespace

std::vector<std::string> readHeaderLines(ConnFunctionsBundle& conn) {
    std::vector<std::string> lines;
    do {
        lines.push_back(conn.connGetLine());
    } while (lines.back() != "\r\n");
    return lines;
}

HeadResult parseResponseHead(const std::vector<std::string>& lines) {
    std::string statusLine = lines.empty() ? std::string() : lines.front();
    auto words = splitWords(statusLine);
    if (words.size() < 2)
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
        const ResponseHead& current = std::get<1>(head);
        Step step = current.code ? nextStep(*current.code, request.method.kind, retryAllowed) : Step::Invalid;
        switch (step) {
            case Step::Continue:
                if (!bodyAlreadySent) {
                    conn.connPut(request.body);
                    conn.connFlush();
                    bodyAlreadySent = true;
                }
                head = readHead(conn);
                break;
            case Step::Retry:
                conn.connPut(requestHeadText(request));
                conn.connPut(request.body);
                conn.connFlush();
                retryAllowed = false;
                head = readHead(conn);
                break;
            case Step::Done: return HttpResponse{*current.code, current.reason, current.headers, {}};
            case Step::Invalid:
                return ConnectionFailure::parse("Invalid response: Response code " + current.statusWord +
                                                " not recognised");
            case Step::Body: return readBody(conn, current);
        }
    }
}

std::string readChunkedBody(ConnFunctionsBundle& conn) {
    std::string body;
    for (;;) {
        std::int64_t size = chunkSize(conn.connGetLine());
        if (size == 0) break;
        body += conn.connGetBlock(size);
        conn.connGetLine();
    }
    readHeaderLines(conn);
    return body;
}

ResponseResult readResponse(ConnFunctionsBundle& conn, bool retryAllowed, bool bodyAlreadySent,
                            const HttpRequest& request) {
    return switchResponse(conn, retryAllowed, bodyAlreadySent, readHead(conn), request);
}

}  // namespace KoL
