#pragma once
// A fetched api.php status-and-inventory reply: its text as received and its
// parsed form, parsed once when the reply arrived. Copies share both, so the
// many readers of one page load (the state reload, the log database's name,
// the scripts, the page-load row) cost one parse between them.

#include <memory>
#include <optional>
#include <string>

#include "base/Json.h"

namespace KoL {

class ApiStatus {
public:
    // Parses the text; one that is not JSON has no parsed form.
    explicit ApiStatus(std::string text);

    const std::string& text() const { return shared_->text; }
    // The parsed text, or null when it is not JSON.
    const JsonValue* parsed() const { return shared_->parsed ? &*shared_->parsed : nullptr; }

private:
    struct Shared {
        std::string text;
        std::optional<JsonValue> parsed;
    };
    std::shared_ptr<const Shared> shared_;
};

}  // namespace KoL
