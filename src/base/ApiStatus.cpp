/*
 * Builds the one immutable pair that copies share.
 */
#include "base/ApiStatus.h"

#include <utility>

namespace KoL {

ApiStatus::ApiStatus(std::string text) {
    // Must come before the move below empties text.
    std::optional<JsonValue> parsed = JsonValue::parse(text);
    shared_ = std::make_shared<const Shared>(Shared{std::move(text), std::move(parsed)});
}

}  // namespace KoL
