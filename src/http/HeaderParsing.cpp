/*
 * Splits lines of HTTP text into words, chunk sizes and headers, leniently: odd input is skipped
 * or cut short, and only an oversized chunk length is refused.
 */
#include "http/HeaderParsing.h"

#include "base/Util.h"

namespace KoL {
namespace {

std::string trimBlanks(const std::string& text) {
    std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    std::size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end + 1 - begin);
}

}  // namespace

std::vector<std::string> splitWords(const std::string& line) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && isSpace(line[pos]))
            ++pos;
        std::size_t start = pos;
        while (pos < line.size() && !isSpace(line[pos]))
            ++pos;
        if (pos > start) words.push_back(line.substr(start, pos - start));
    }
    return words;
}

std::optional<std::int64_t> chunkSizeOf(std::string_view line) {
    std::int64_t size = 0;
    for (char c : line) {
        int digit = hexDigitValue(c);
        // The first character that is no hex digit ends the number, so "1a;x" gives 26, and a line
        // without leading digits gives 0.
        if (digit < 0) break;
        size = size * 16 + digit;
        // Tested after each digit, so a long run of digits stops at the first excess instead of
        // growing further.
        if (size > maxDeclaredLength) return std::nullopt;
    }
    return size;
}

HttpHeaders parseHeaderLines(std::vector<std::string>::const_iterator first,
                             std::vector<std::string>::const_iterator last) {
    std::vector<std::string> joined;
    for (auto line = first; line != last; ++line) {
        bool continues = !line->empty() && (line->front() == ' ' || line->front() == '\t');
        // A first line that starts with a blank has nothing to continue and stands as its own.
        if (continues && !joined.empty())
            joined.back() += ' ' + line->substr(1);
        else
            joined.push_back(*line);
    }
    HttpHeaders headers;
    for (auto& text : joined) {
        // Must come before trimming, which strips spaces only: the value in "Host:\tx\r" becomes
        // "x".
        for (char& c : text)
            if (c == '\t' || c == '\r' || c == '\n') c = ' ';
        // Only the first colon divides, so a value may contain more.
        std::size_t colon = text.find(':');
        if (colon == std::string::npos) continue;
        headers.push_back({standardHeaderName(text.substr(0, colon)), trimBlanks(text.substr(colon + 1))});
    }
    return headers;
}

}  // namespace KoL
