#pragma once
// The log row reader: the rows of table `pageloads` of an ascension log as
// the records of the HTML log report, with the readers of the status objects
// stored beside each page load.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.h"
#include "base/Uri.h"

struct sqlite3_stmt;

namespace wendgate {

struct RawStats {
    std::int64_t muscle = 0;
    std::int64_t mysticality = 0;
    std::int64_t moxie = 0;

    bool operator==(const RawStats&) const = default;
};

// One page load as the report sees it. The turns are the run's turn counts
// plus 1; the zone is the after-status's last adventure.
struct LogPageload {
    std::int64_t logidx = 0;
    KoL::Uri uri;
    KoL::Uri effuri;
    std::int64_t turn_before = 0;
    std::int64_t turn_after = 0;
    std::int64_t ascensionday = 0;
    std::string zonename;
    std::string zonecontainer;
    RawStats stats_before;
    RawStats stats_after;
    bool trail_before = false;
    bool trail_after = false;

    bool operator==(const LogPageload&) const = default;
};

using LogPageloads = std::vector<LogPageload>;

// Steps the statement (columns idx, requestedurl, retrievedurl,
// statusbefore, statusafter) to its end and appends the record of every row
// that is kept to `records`, in the order the rows come. A row of another
// shape, a status text that is no object with an object "status", a
// "freedralph" that is not an integer, or a database error fails the whole
// read; a row that cannot be read otherwise is left out with two lines.
LogPageloads readLogRows(sqlite3_stmt* statement, LogPageloads records);

// The record of one row, or nothing when it is left out: silently for a
// before-status whose "freedralph" is 1, with "Error parsing row: " and
// "  contents: " lines when a field cannot be computed.
std::optional<LogPageload> go_build_thing(const std::string& idx, const std::string& requestedurl,
                                          const std::string& retrievedurl, const std::string& statusbefore,
                                          const std::string& statusafter);

// The object member "status" of the JSON object in the text.
KoL::JsonValue statusObject(std::string_view text);
// The member as an integer: null is 0, a number is rounded (halves to the
// even one), a string must read as an integer (else a failure); absent,
// booleans, arrays and objects give nothing.
std::optional<std::int64_t> jsonNumber(std::string_view key, const KoL::JsonValue& object);
// The member's text; fails when it is missing or not a string.
std::string jsonString(std::string_view key, const KoL::JsonValue& object);
// Whether the status's "effects" object holds the tracked effect.
bool hasTrailEffect(const KoL::JsonValue& status);
// "rawmuscle", "rawmysticality", "rawmoxie"; each must give a value.
RawStats rawStats(const KoL::JsonValue& status);

}  // namespace wendgate
