/*
 * Turns the two limit settings into numbers and words the errors of runs that break those limits.
 * Each reader takes the default when its variable is unset, and otherwise parses the whole text
 * strictly or throws. Nothing is cached here, so a changed or malformed value shows at the next
 * call.
 */
#include "scripting/ScriptLimitSettings.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/Exceptions.h"
#include "base/Notation.h"
#include "base/Util.h"

namespace wendgate {
namespace {

constexpr const char* cpuSetting = "WENDGATE_SCRIPT_CPU_SECONDS";
constexpr const char* memorySetting = "WENDGATE_SCRIPT_MEMORY_MB";
constexpr double defaultCpuSeconds = 10;
constexpr std::size_t defaultMemoryMiB = 512;

// Empty text fails, which makes readSeconds refuse "10." and ".5" as well.
bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

[[noreturn]] void refuse(const char* setting, const std::string& value, const std::string& expected) {
    throw KoL::UserError(std::string(setting) + " is " + quoteText(value) + ": expected " + expected);
}

// Digits, optionally a point and more digits: no sign, exponent or blanks.
std::optional<double> readSeconds(const std::string& text) {
    auto point = text.find('.');
    if (!allDigits(text.substr(0, point))) return std::nullopt;
    if (point != std::string::npos && !allDigits(text.substr(point + 1))) return std::nullopt;
    double seconds = 0;
    // from_chars alone would also take "-1", "1e3" or "inf"; the digit checks above rule these
    // out, leaving overflow to be caught below.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return seconds;
}

std::optional<std::size_t> readMiB(const std::string& text) {
    if (!allDigits(text)) return std::nullopt;
    std::size_t mib = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mib);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Keeps the caller's shift by 20 from losing high bits: a larger count would wrap to a small
    // cap, or to 0, which means no limit.
    if (mib > std::numeric_limits<std::size_t>::max() >> 20) return std::nullopt;
    return mib;
}

// Shortest form that reads back the same: 2.5 gives "2.5", where std::to_string gives "2.500000".
std::string secondsText(double seconds) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, seconds);
    return error == std::errc() ? std::string(text, end) : std::to_string(seconds);
}

}  // namespace

double scriptCpuSecondsSetting() {
    auto configured = KoL::getEnvVar(cpuSetting);
    if (!configured) return defaultCpuSeconds;
    auto seconds = readSeconds(*configured);
    if (!seconds) refuse(cpuSetting, *configured, "a number of seconds, such as 10 or 2.5 (0: no limit)");
    return *seconds;
}

std::size_t scriptMemoryBytesSetting() {
    auto configured = KoL::getEnvVar(memorySetting);
    if (!configured) return defaultMemoryMiB << 20;
    auto mib = readMiB(*configured);
    if (!mib) refuse(memorySetting, *configured, "a whole number of MiB, such as 512 (0: no limit)");
    return *mib << 20;
}

// Braces evaluate left to right, so with both settings malformed the CPU one is reported.
lua::StateLimits scriptLimitSettings() { return {scriptCpuSecondsSetting(), scriptMemoryBytesSetting()}; }

std::string cpuLimitStopMessage(double seconds) {
    return "stopped: the script ran for more than " + secondsText(seconds) + " s of CPU time (" + cpuSetting + ")";
}

std::string memoryLimitMessage(std::size_t bytes) {
    // Whole MiB are shown in the setting's own unit: 536870912 gives "512 MiB", 1000000 gives
    // "1000000 bytes".
    std::string amount = bytes % (std::size_t{1} << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                                             : std::to_string(bytes) + " bytes";
    return "not enough memory: the script's Lua state may hold at most " + amount + " (" + memorySetting + ")";
}

}  // namespace wendgate
