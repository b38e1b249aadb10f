#pragma once
// Local clock readings with the time zone in effect at that moment, and
// their text: "2012-05-01 14:00:05.25 CEST".

#include <string>

#include "base/UtilTypes.h"

namespace wendgate {

// The local time zone (as TZ and the system's rules give it) at the instant.
KoL::ZonedTime zonedTimeAt(KoL::UtcTime instant);
// The local clock now, with its zone.
KoL::ZonedTime localZonedNow();

// Local date and time, the fraction of the second (microseconds, trailing
// zeros removed, left out when zero), a blank and the zone's abbreviation, or
// its offset as +HHMM / -HHMM when the zone has none.
std::string showZonedTime(const KoL::ZonedTime& time);

}  // namespace wendgate
