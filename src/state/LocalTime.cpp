#include "state/LocalTime.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/Notation.h"

namespace wendgate {

KoL::ZonedTime zonedTimeAt(KoL::UtcTime instant) {
    using namespace std::chrono;
    // Re-read TZ, so the zone in effect now is used.
    tzset();
    std::time_t seconds = system_clock::to_time_t(floor<std::chrono::seconds>(instant));
    std::tm local{};
    localtime_r(&seconds, &local);
    return {instant, local.tm_zone ? local.tm_zone : "", static_cast<int>(local.tm_gmtoff)};
}

KoL::ZonedTime localZonedNow() { return zonedTimeAt(std::chrono::system_clock::now()); }

std::string showZonedTime(const KoL::ZonedTime& time) {
    // The UTC text of the instant moved by the zone's offset is the local
    // text with the zone named "UTC"; replace that name.
    std::string text = showUtcTime(time.instant + std::chrono::seconds(time.utcOffsetSeconds));
    text.resize(text.size() - 3);
    if (!time.zoneAbbreviation.empty()) {
        text += time.zoneAbbreviation;
    } else {
        int minutes = std::abs(time.utcOffsetSeconds) / 60;
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%c%02d%02d", time.utcOffsetSeconds < 0 ? '-' : '+', minutes / 60,
                      minutes % 60);
        text += buffer;
    }
    return text;
}

}  // namespace wendgate
