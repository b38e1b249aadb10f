/*
 * Fetches the status reply through runApiStatusFetcher and hands out parts of it: a copied member
 * object, the inventory as number pairs, or an ApiInfo. Member lookups go through statusMemberOf,
 * which raises an InternalError unless the member is itself an object.
 */
#include <string>

#include "kol/Api.h"
#include "base/Exceptions.h"
#include "base/Util.h"

namespace KoL {

// The result points into the given status, which must outlive it.
const JsonValue& statusMemberOf(const ApiStatus& status, std::string_view member) {
    const JsonValue* decoded = status.parsed();
    if (!decoded || !decoded->isObject()) throw InternalError("api.php status is not a JSON object");
    const JsonValue* found = decoded->find(member);
    if (!found) throw InternalError("api.php status has no member " + std::string(member));
    if (!found->isObject()) throw InternalError("api.php status member " + std::string(member) + " is not an object");
    return *found;
}

// The fetched temporary lives until the return value has been copied from it.
JsonValue getCharStatusObj(const RefType& ref) { return statusMemberOf(runApiStatusFetcher(ref), "status"); }

JsonValue getInventoryObj(const RefType& ref) { return statusMemberOf(runApiStatusFetcher(ref), "inventory"); }

// One unusable count fails the whole call, so no partial list is returned.
std::vector<std::pair<std::int64_t, std::int64_t>> getInventoryCounts(const RefType& ref) {
    std::vector<std::pair<std::int64_t, std::int64_t>> counts;
    // Held in a named local because the loop reads through a reference into it.
    const ApiStatus status = runApiStatusFetcher(ref);
    const JsonValue& inventory = statusMemberOf(status, "inventory");
    for (const auto& [name, value] : inventory.members()) {
        auto id = read_e<std::int64_t>(name);
        std::int64_t count;
        if (value.isNumber()) {
            auto rounded = value.asRoundedInteger();
            if (!rounded) throw InternalError("inventory count out of range for item " + name);
            count = *rounded;
        } else if (value.isString()) {
            count = read_e<std::int64_t>(value.asString());
        } else {
            throw InternalError("inventory count of item " + name + " is neither a number nor a text");
        }
        counts.emplace_back(id, count);
    }
    return counts;
}

ApiInfo getApiInfo(const RefType& ref) { return ApiInfo::fromStatus(runApiStatusFetcher(ref)); }

}  // namespace KoL
