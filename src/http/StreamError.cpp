/*
 * Builds a failure from a socket call's errno, such as "send: Broken pipe" with kind Reset for
 * EPIPE.
 */
#include "http/StreamError.h"

#include <cerrno>
#include <cstring>

namespace KoL {

StreamError StreamError::fromErrno(std::string_view operation, int error) {
    Kind kind = error == ECONNRESET || error == EPIPE ? Kind::Reset : Kind::Other;
    return StreamError(kind, std::string(operation) + ": " + std::strerror(error));
}

}  // namespace KoL
