/*
 * Steps a prepared query and turns its rows into report records. readLogRows checks the column
 * types and copies the values, go_build_thing parses the two status texts and decides whether the
 * row is kept, and buildRecord fills the fields through the JSON readers. Failures are exceptions
 * throughout, and where they are thrown decides their reach: inside buildRecord they cost one row,
 * elsewhere they end the whole read.
 */
#include "state/LogRowReader.h"

#include <sqlite3.h>

#include <exception>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/Notation.h"
#include "base/Util.h"

namespace wendgate {
namespace {

// The effect whose presence the report's records carry.
constexpr std::string_view trackedEffect = "91635be2834f8a07c8ff9e3b47d2e43a";

[[noreturn]] void fail(const std::string& message) { throw KoL::UserError(message); }

std::int64_t requiredNumber(std::string_view key, const KoL::JsonValue& object) {
    // A null member passes as 0 here; an absent one, a boolean, an array or an object fails.
    auto value = jsonNumber(key, object);
    if (!value) fail("member " + quoteText(key) + " gives no number");
    return *value;
}

std::int64_t plusOne(std::int64_t turns) {
    std::int64_t result = 0;
    // A status count of 0 becomes turn 1. The largest 64-bit count has no successor and fails
    // instead of wrapping.
    if (__builtin_add_overflow(turns, 1, &result)) fail("turn count out of range: " + std::to_string(turns));
    return result;
}

KoL::Uri uriReference(const std::string& text) {
    auto uri = KoL::Uri::parseReference(text);
    if (!uri) fail("not a URI reference: " + quoteText(text));
    return std::move(*uri);
}

std::string columnText(sqlite3_stmt* statement, int column) {
    // Checked before the text is fetched, because SQLite would convert a number to text and return
    // a null pointer for NULL.
    if (sqlite3_column_type(statement, column) != SQLITE_TEXT)
        fail("unexpected pageloads row: column " + std::to_string(column + 1) + " is not text");
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    // The byte count is asked for after the text, so it measures the UTF-8 form just fetched, and
    // a zero byte inside the value does not cut it short.
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

LogPageload buildRecord(const std::string& idx, const std::string& requestedurl, const std::string& retrievedurl,
                        const KoL::JsonValue& before, const KoL::JsonValue& after) {
    LogPageload record;
    record.logidx = KoL::read_e<std::int64_t>(idx);
    record.uri = uriReference(requestedurl);
    record.effuri = uriReference(retrievedurl);
    record.turn_before = plusOne(requiredNumber("turnsthisrun", before));
    record.turn_after = plusOne(requiredNumber("turnsthisrun", after));
    auto day = jsonNumber("daysthisrun", before);
    // "rollover" is read when "daysthisrun" gives no number. A null "daysthisrun" gives day 0 and
    // does not reach this fallback.
    record.ascensionday = day ? *day : requiredNumber("rollover", before);
    const KoL::JsonValue* lastadv = after.find("lastadv");
    if (!lastadv || !lastadv->isObject()) fail("member \"lastadv\" of the status after is not an object");
    record.zonename = jsonString("name", *lastadv);
    record.zonecontainer = jsonString("container", *lastadv);
    record.stats_before = rawStats(before);
    record.stats_after = rawStats(after);
    record.trail_before = hasTrailEffect(before);
    record.trail_after = hasTrailEffect(after);
    return record;
}

}  // namespace

KoL::JsonValue statusObject(std::string_view text) {
    auto document = KoL::JsonValue::parse(text);
    if (!document || !document->isObject()) fail("status text is not a JSON object: " + quoteText(text));
    const KoL::JsonValue* status = document->find("status");
    if (!status) fail("status text has no member \"status\"");
    if (!status->isObject()) fail("member \"status\" of the status text is not an object");
    // Returned by value, since the parsed document that holds the member ends with this function.
    return *status;
}

std::optional<std::int64_t> jsonNumber(std::string_view key, const KoL::JsonValue& object) {
    const KoL::JsonValue* value = object.find(key);
    if (!value) return std::nullopt;
    switch (value->kind()) {
        case KoL::JsonValue::Kind::Null:
            return 0;
        case KoL::JsonValue::Kind::Number:
            // A number that does not fit gives nothing here and falls to the failure below, which
            // throws, so no case runs into the next.
            if (auto rounded = value->asRoundedInteger()) return rounded;
            fail("member " + quoteText(key) + " is out of range: " + value->numberText());
        case KoL::JsonValue::Kind::String:
            if (auto read = maybeRead<std::int64_t>(value->asString())) return read;
            fail("member " + quoteText(key) + " is not an integer: " + quoteText(value->asString()));
        default:
            return std::nullopt;
    }
}

std::string jsonString(std::string_view key, const KoL::JsonValue& object) {
    const KoL::JsonValue* value = object.find(key);
    if (!value || !value->isString()) fail("member " + quoteText(key) + " is missing or not a string");
    return value->asString();
}

bool hasTrailEffect(const KoL::JsonValue& status) {
    const KoL::JsonValue* effects = status.find("effects");
    // The key's presence decides, whatever its value. A status with no "effects", or with one that
    // is not an object, counts as not having the effect.
    return effects && effects->isObject() && effects->find(trackedEffect);
}

RawStats rawStats(const KoL::JsonValue& status) {
    return {requiredNumber("rawmuscle", status), requiredNumber("rawmysticality", status),
            requiredNumber("rawmoxie", status)};
}

std::optional<LogPageload> go_build_thing(const std::string& idx, const std::string& requestedurl,
                                          const std::string& retrievedurl, const std::string& statusbefore,
                                          const std::string& statusafter) {
    KoL::JsonValue before = statusObject(statusbefore);
    KoL::JsonValue after = statusObject(statusafter);
    // This line and the two parses above stand outside the try, so their failures reach the
    // caller. The number 1 and the string "1" both drop the row; an absent or null member keeps
    // it.
    if (jsonNumber("freedralph", before) == 1) return std::nullopt;
    try {
        return buildRecord(idx, requestedurl, retrievedurl, before, after);
    } catch (const std::exception& e) {
        // The failure stops here: the row's index and raw contents are printed, and the empty
        // result lets readLogRows go on with the next row.
        KoL::printLine("Error parsing row: " + quoteText(idx) + ": " + KoL::failureText(e));
        KoL::printLine("  contents: " +
                       show(std::vector<std::string>{idx, requestedurl, retrievedurl, statusbefore, statusafter}));
        return std::nullopt;
    }
}

LogPageloads readLogRows(sqlite3_stmt* statement, LogPageloads records) {
    sqlite3* db = sqlite3_db_handle(statement);
    while (true) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) return records;
        // Anything but a row or the end throws, a busy database included, and the records gathered
        // so far are lost with it.
        if (rc != SQLITE_ROW) throw KoL::SqliteError(rc, sqlite3_errmsg(db));
        if (sqlite3_column_count(statement) != 5)
            fail("unexpected pageloads row: " + std::to_string(sqlite3_column_count(statement)) + " columns");
        // SQLite types belong to values, not columns, so the check is repeated for each row. The
        // index is later used to look up the page text.
        if (sqlite3_column_type(statement, 0) != SQLITE_INTEGER) fail("unexpected pageloads row: idx is no integer");
        std::string idx = std::to_string(sqlite3_column_int64(statement, 0));
        // The texts are copied into strings because SQLite's own buffers last only until the next
        // step.
        std::string requestedurl = columnText(statement, 1);
        std::string retrievedurl = columnText(statement, 2);
        std::string statusbefore = columnText(statement, 3);
        std::string statusafter = columnText(statement, 4);
        if (auto record = go_build_thing(idx, requestedurl, retrievedurl, statusbefore, statusafter))
            records.push_back(std::move(*record));
    }
}

}  // namespace wendgate
