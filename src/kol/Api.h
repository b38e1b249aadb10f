#pragma once
// The game's JSON API, "/api.php": the parts of the cached status-and-
// inventory object that the rest of the system reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kol/ApiInfo.h"
#include "base/ApiStatus.h"
#include "base/Json.h"
#include "base/UtilTypes.h"

namespace KoL {

// The status-and-inventory reply of api.php with its parsed form, fetched
// through the session's connection manager; fails with ApiPageException
// (after printing the reply) unless it is a JSON object.
ApiStatus getStatus(const RefType& ref);
// The URL of that query, and the status read from the text of its reply
// (failing as getStatus does); a reply that is the previous status again
// shares its parse.
std::string statusQueryUrl();
ApiStatus readStatusReply(std::string text, const std::optional<ApiStatus>& previous = std::nullopt);
// The api.php description of one item, any JSON value; fails with
// ApiPageException (after printing the reply) unless it is JSON.
JsonValue getItemInfoObj(std::int64_t itemId, const RefType& ref);

// A member of the parsed status, which must be a JSON object whose member is
// an object; fails with an InternalError otherwise. It lives as long as the
// status.
const JsonValue& statusMemberOf(const ApiStatus& status, std::string_view member);

// The session's cached status object (fetched once when the cache is empty).
JsonValue getCharStatusObj(const RefType& ref);
JsonValue getInventoryObj(const RefType& ref);
// The inventory as (item id, count) pairs in the object's order.
std::vector<std::pair<std::int64_t, std::int64_t>> getInventoryCounts(const RefType& ref);
ApiInfo getApiInfo(const RefType& ref);

}  // namespace KoL
