#pragma once
// The value by which reading a request or exchanging a request reports a
// failure instead of raising it.

#include <exception>
#include <string>
#include <variant>

#include "http/HttpTypes.h"

namespace KoL {

struct ConnectionFailure {
    enum class Kind { Reset, Closed, Parse, Misc };

    Kind kind = Kind::Misc;
    std::string message;  // only for Parse and Misc
    // For a browser's request that is refused for its form or size: the
    // status it is answered with (400, 413, 431); 0 when none is owed.
    int answerStatus = 0;

    static ConnectionFailure reset() { return {Kind::Reset, {}}; }
    static ConnectionFailure closed() { return {Kind::Closed, {}}; }
    static ConnectionFailure parse(std::string message, int answerStatus = 0) {
        return {Kind::Parse, std::move(message), answerStatus};
    }
    static ConnectionFailure misc(std::string message) { return {Kind::Misc, std::move(message)}; }

    // "ErrorReset", "ErrorClosed", "ErrorParse \"...\"", "ErrorMisc \"...\"".
    std::string text() const;
    // The failure as the single-request messages write it: "Left " and the
    // text, in parentheses for the kinds with a message.
    std::string leftText() const;

    bool operator==(const ConnectionFailure&) const = default;
};

// The failure value for a failure raised by a stream: its end is Closed, a
// reset is Reset, anything else Misc with the failure's text.
ConnectionFailure connectionFailureOf(const std::exception_ptr& failure);

// Either a failure or a value; the failure is the first alternative.
template <class T>
using ConnResult = std::variant<ConnectionFailure, T>;

using ResponseResult = ConnResult<HttpResponse>;
using RequestResult = ConnResult<HttpRequest>;

template <class T>
bool isFailure(const ConnResult<T>& result) {
    return result.index() == 0;
}

}  // namespace KoL
