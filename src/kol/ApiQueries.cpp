#include <string>
#include <utility>

#include "kol/Api.h"
#include "base/Console.h"
#include "base/Exceptions.h"
#include "kol/Http.h"
#include "base/Util.h"

namespace KoL {
namespace {

// The client tag every api.php request names the system with.
std::string apiQuery(const std::string& what) {
    return "/api.php?what=" + what + "&for=wendgate+" + std::string(versionString) + "+by+Brannock&format=json";
}

[[noreturn]] void rejectApiReply(const std::string& what, const std::string& body) {
    printLine("API " + what + " returned:\n  ===\n\n" + body + "\n\n  ===\n\n");
    throw ApiPageException(body);
}

}  // namespace

std::string statusQueryUrl() { return apiQuery("status,inventory"); }

ApiStatus readStatusReply(std::string text, const std::optional<ApiStatus>& previous) {
    // Many page loads leave the status as it was: that reply is not parsed
    // again.
    ApiStatus status = previous && previous->text() == text ? *previous : ApiStatus(std::move(text));
    if (!status.parsed() || !status.parsed()->isObject()) rejectApiReply("status,inventory", status.text());
    return status;
}

ApiStatus getStatus(const RefType& ref) { return readStatusReply(rawGetPage(statusQueryUrl(), ref)); }

JsonValue getItemInfoObj(std::int64_t itemId, const RefType& ref) {
    std::string body = rawGetPage(apiQuery("item") + "&id=" + std::to_string(itemId), ref);
    auto decoded = JsonValue::parse(body);
    if (!decoded) rejectApiReply("item", body);
    return *decoded;
}

}  // namespace KoL
