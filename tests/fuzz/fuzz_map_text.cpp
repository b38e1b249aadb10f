// The map text form of the state maps ("fromList [...]"), as state files and
// the state object on the game server hold it: any text either reads as a
// map that writes and reads back as itself, or does not read.

#include "FuzzCheck.h"
#include "base/Notation.h"
#include "base/UtilTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzing::bytesOf(data, size);
    auto map = wendgate::maybeRead<KoL::StateMap>(text);
    if (!map) return 0;
    const std::string written = wendgate::show(*map);
    fuzzing::check(written.rfind("fromList [", 0) == 0, "a map is written in the map text form");
    auto again = wendgate::maybeRead<KoL::StateMap>(written);
    fuzzing::check(again && *again == *map, "a written map reads back as itself");
    return 0;
}
