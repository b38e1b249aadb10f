#pragma once
// The few operations through which the HTTP code reads and writes a
// connection, so that one response reader serves plain TCP streams and TLS
// connections alike. Texts carry one byte per character.

#include <cstdint>
#include <string>
#include <string_view>

namespace KoL {

class ConnFunctionsBundle {
public:
    virtual ~ConnFunctionsBundle() = default;

    // Up to n bytes, fewer only at the end of the stream (over TLS only at
    // the peer's close-notify: a stream cut off fails); a negative n fails at
    // once.
    virtual std::string connGetBlock(std::int64_t n) = 0;
    // One line, ending in a line feed (a carriage return before it stays).
    virtual std::string connGetLine() = 0;
    virtual void connPut(std::string_view text) = 0;
    virtual void connFlush() = 0;
    // Everything up to the end of the stream (over TLS, its close-notify).
    virtual std::string connGetContents() = 0;
};

}  // namespace KoL
