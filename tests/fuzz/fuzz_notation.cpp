// The reader of the value notation on any text, for each shape the system
// reads back (cache files, stamps, script parameters): it must never crash,
// hang or recurse without bound, and whatever it reads must be written and
// read back as the same value.

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "base/Notation.h"

namespace {

template <class T>
void readAndRoundTrip(const std::string& text) {
    auto value = wendgate::maybeRead<T>(text);
    if (!value) return;
    std::string written = wendgate::show(*value);
    auto again = wendgate::maybeRead<T>(written);
    fuzzing::check(again.has_value(), "a written value reads back");
    fuzzing::check(*again == *value, "a written value reads back as itself");
    fuzzing::check(wendgate::show(*again) == written, "writing is stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzing::bytesOf(data, size);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    readAndRoundTrip<std::string>(text);
    readAndRoundTrip<std::int64_t>(text);
    readAndRoundTrip<int>(text);
    readAndRoundTrip<wendgate::UtcTime>(text);
    readAndRoundTrip<std::vector<std::string>>(text);
    readAndRoundTrip<std::vector<std::int64_t>>(text);
    readAndRoundTrip<Pairs>(text);
    readAndRoundTrip<std::optional<Pairs>>(text);
    readAndRoundTrip<std::optional<std::string>>(text);
    readAndRoundTrip<std::pair<std::string, wendgate::UtcTime>>(text);
    readAndRoundTrip<std::tuple<std::string, int, std::string>>(text);
    readAndRoundTrip<std::vector<Pairs>>(text);
    readAndRoundTrip<std::pair<std::pair<std::int64_t, std::string>, std::vector<std::int64_t>>>(text);
    return 0;
}
