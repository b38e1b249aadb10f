/*
 * Turns the status object of an api.php reply into separately held outcomes, each a value or the
 * exception that stopped it. The object is looked up once; if that fails, the same exception is
 * stored in every field, so a bad reply surfaces at the getters and not in fromStatus. Extraction
 * runs at once and copies the values out, so the result does not depend on the reply staying
 * alive.
 */
#include "kol/ApiInfo.h"

#include <functional>
#include <limits>

#include "kol/Api.h"
#include "base/Exceptions.h"
#include "base/Json.h"
#include "base/Util.h"

namespace KoL {
namespace {

template <class T>
ApiField<T> extract(const std::function<T()>& read) {
    try {
        return ApiField<T>::of(read());
    } catch (...) {
        return ApiField<T>::failed(std::current_exception());
    }
}

std::string textMember(const JsonValue& status, const std::string& name) {
    const JsonValue* member = status.find(name);
    if (!member || !member->isString()) throw InternalError("Error parsing API text " + name);
    return member->asString();
}

// Null counts as 0, but an absent member is an error. A text is accepted too when it reads as an
// integer.
std::int64_t numberMember(const JsonValue& status, const std::string& name) {
    const JsonValue* member = status.find(name);
    if (member && member->isNull()) return 0;
    if (member && member->isNumber()) {
        if (auto rounded = member->asRoundedInteger()) return *rounded;
        throw InternalError("Error parsing API number " + name + ": out of range");
    }
    if (member && member->isString()) {
        if (auto read = maybeRead<std::int64_t>(member->asString())) return *read;
        throw InternalError("Error parsing API number " + name + ": " + wendgate::quoteText(member->asString()));
    }
    throw InternalError("Error parsing API number " + name);
}

}  // namespace

ApiInfo ApiInfo::fromStatus(const ApiStatus& statusReply) {
    ApiInfo info;
    const JsonValue* status = nullptr;
    std::exception_ptr statusFailure;
    try {
        status = &statusMemberOf(statusReply, "status");
    } catch (...) {
        statusFailure = std::current_exception();
    }
    auto text = [&](const std::string& name) {
        return extract<std::string>([&] {
            if (statusFailure) std::rethrow_exception(statusFailure);
            return textMember(*status, name);
        });
    };
    auto number = [&](const std::string& name, std::int64_t offset) {
        return extract<std::int64_t>([&] {
            if (statusFailure) std::rethrow_exception(statusFailure);
            std::int64_t value = numberMember(*status, name);
            // Comparing with the maximum less the offset keeps the addition below from
            // overflowing; this holds only for offsets of zero or more.
            if (value > std::numeric_limits<std::int64_t>::max() - offset)
                throw InternalError("Error parsing API number " + name + ": out of range");
            return value + offset;
        });
    };
    info.charName_ = text("name");
    info.turnsPlayed_ = number("turnsplayed", 0);
    // The offset makes a reported 3 into 4, and null into 1.
    info.ascension_ = number("ascensions", 1);
    info.daysThisRun_ = number("daysthisrun", 0);
    info.pwd_ = text("pwd");
    return info;
}

}  // namespace KoL
