/*
 * Turns the failures of an exchange into values and text: connectionFailureOf sorts a caught
 * exception into a ConnectionFailure, whose text and leftText then write it for messages.
 */
#include "http/ConnectionFailure.h"

#include "base/Notation.h"
#include "base/Exceptions.h"
#include "http/StreamError.h"

namespace KoL {

std::string ConnectionFailure::text() const {
    switch (kind) {
        case Kind::Reset: return "ErrorReset";
        case Kind::Closed: return "ErrorClosed";
        case Kind::Parse: return "ErrorParse " + wendgate::quoteText(message);
        case Kind::Misc: break;
    }
    return "ErrorMisc " + wendgate::quoteText(message);
}

std::string ConnectionFailure::leftText() const {
    if (kind == Kind::Reset || kind == Kind::Closed) return "Left " + text();
    return "Left (" + text() + ")";
}

ConnectionFailure connectionFailureOf(const std::exception_ptr& failure) {
    // Rethrowing is how the stored exception's type is found again, so failure must not be null. A
    // StreamError that is neither an end nor a reset becomes Misc with its own text.
    try {
        std::rethrow_exception(failure);
    } catch (const StreamError& e) {
        if (e.kind() == StreamError::Kind::EndOfStream) return ConnectionFailure::closed();
        if (e.kind() == StreamError::Kind::Reset) return ConnectionFailure::reset();
        return ConnectionFailure::misc(e.what());
    } catch (...) {
        return ConnectionFailure::misc(failureText(std::current_exception()));
    }
}

}  // namespace KoL
