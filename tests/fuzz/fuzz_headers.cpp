// Header parsing shared by the request and response readers: header lines
// into fields, the words of a start line, chunk sizes, and the request and
// response heads built from them. Input lines are split after each line
// feed, as the readers receive them.

#include <vector>

#include "FuzzCheck.h"
#include "http/HeaderParsing.h"
#include "http/HttpTypes.h"
#include "http/RequestReader.h"
#include "http/ResponseReader.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t feed = text.find('\n', start);
        std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

void checkFields(const KoL::HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        fuzzing::check(name.find(':') == std::string::npos, "a name ends at the first colon");
        fuzzing::check(value.find_first_of("\r\n\t") == std::string::npos, "line ends and tabs become blanks");
        fuzzing::check(value.empty() || (value.front() != ' ' && value.back() != ' '), "values are trimmed");
        fuzzing::check(KoL::standardHeaderName(name) == name, "standard names are spelt the standard way");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzing::bytesOf(data, size);
    const std::vector<std::string> lines = linesOf(text);
    checkFields(KoL::parseHeaderLines(lines.begin(), lines.end()));
    for (const std::string& line : lines) {
        for (const std::string& word : KoL::splitWords(line))
            fuzzing::check(!word.empty() && word.find_first_of(" \t\r\n\f\v") == std::string::npos, "words");
        if (auto chunk = KoL::chunkSizeOf(line))
            fuzzing::check(*chunk >= 0 && *chunk <= KoL::maxDeclaredLength, "a chunk size is bounded");
        (void)KoL::isStandardHeaderName(line);
    }
    auto request = KoL::parseRequestHead(lines);
    if (!KoL::isFailure(request)) checkFields(std::get<1>(request).headers);
    auto response = KoL::parseResponseHead(lines);
    if (!KoL::isFailure(response)) checkFields(std::get<1>(response).headers);
    return 0;
}
