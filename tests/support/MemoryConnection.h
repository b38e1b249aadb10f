#pragma once
// A connection held in memory for the connection operations: reads come
// from a fixed input text, writes are recorded in order.

#include <string>
#include <vector>

#include "http/ConnFunctions.h"
#include "http/StreamError.h"

namespace testsupport {

class MemoryConnection : public KoL::ConnFunctionsBundle {
public:
    explicit MemoryConnection(std::string input) : input_(std::move(input)) {}

    std::string connGetBlock(std::int64_t n) override {
        // A stream error, as the real connections raise for a negative count.
        if (n < 0) throw KoL::StreamError(KoL::StreamError::Kind::Other, "connGetBlock: negative byte count");
        std::string block = input_.substr(pos_, static_cast<std::size_t>(n));
        pos_ += block.size();
        return block;
    }
    std::string connGetLine() override {
        if (pos_ >= input_.size()) throw KoL::StreamError(KoL::StreamError::Kind::EndOfStream, "end of input");
        std::size_t feed = input_.find('\n', pos_);
        std::string line = input_.substr(pos_, feed == std::string::npos ? std::string::npos : feed + 1 - pos_);
        pos_ += line.size();
        if (line.back() != '\n') line += '\n';
        return line;
    }
    void connPut(std::string_view text) override { events.push_back("put " + std::string(text)); }
    void connFlush() override { events.push_back("flush"); }
    std::string connGetContents() override {
        std::string rest = input_.substr(pos_);
        pos_ = input_.size();
        return rest;
    }

    // "put <text>" and "flush", in the order they happened.
    std::vector<std::string> events;

private:
    std::string input_;
    std::size_t pos_ = 0;
};

}  // namespace testsupport
