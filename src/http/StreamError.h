#pragma once
// Failures of a connection's byte stream, raised by the connection
// operations: the end of the stream, a reset by the peer, or another fault of
// the socket or the TLS layer. Readers that report failures as values sort
// them by kind.

#include <exception>
#include <string>
#include <string_view>

namespace KoL {

class StreamError : public std::exception {
public:
    // TimedOut: no bytes came within a read's time limit.
    enum class Kind { EndOfStream, Reset, TimedOut, Other };

    StreamError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    // The failure of a socket call from its errno value: a reset or broken
    // pipe is Reset, anything else Other.
    static StreamError fromErrno(std::string_view operation, int error);

    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Kind kind_;
    std::string message_;
};

}  // namespace KoL
