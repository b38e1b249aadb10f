/*
 * Keeps one table of the environment settings, from which the start-up check, the usage text and
 * the Markdown table are all made. Each row pairs its texts with a check that returns nothing for
 * a usable value, or a reason. settingsProblem runs the checks in table order, and settingProblem
 * turns a reason into the line shown to the user.
 */
#include "proxy/Settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/Notation.h"
#include "base/Uri.h"
#include "base/Util.h"
#include "gamedata/DataSources.h"
#include "http/UpstreamRoute.h"
#include "proxy/RequestValues.h"
#include "scripting/ScriptLimitSettings.h"

namespace wendgate {
namespace {

// A check of the value alone, for a setting whose default is always fine.
SettingCheck whenSet(std::function<bool(const std::string&)> accepts) {
    // The result has three cases: nothing accepts the value, an empty string refuses it with no
    // more to say than the expected text, and a longer string gives a reason that settingProblem
    // appends. An unset variable passes without calling the predicate.
    return [accepts = std::move(accepts)](const std::optional<std::string>& value) -> std::optional<std::string> {
        if (!value || accepts(*value)) return std::nullopt;
        return std::string();
    };
}

// A setting whose own reader (in the layer that uses it) refuses what it
// cannot use, so that the check at start and the use agree.
SettingCheck readBy(std::function<void()> reader) {
    // The value handed in is ignored, as the reader fetches the setting itself. Only a UserError
    // counts as a refusal; another exception passes through to the caller.
    return [reader = std::move(reader)](const std::optional<std::string>&) -> std::optional<std::string> {
        try {
            reader();
            return std::nullopt;
        } catch (const KoL::UserError&) {
            return std::string();
        }
    };
}

// "host:port", read as the connections read it.
bool isProxyAddress(const std::string& text) { return KoL::proxyEndpointOf(text).has_value(); }

// The value as the line that refuses it shows it: what stands before an "@"
// in a URL's or a host's authority is a user and password.
std::string shownValue(const std::string& value) {
    std::size_t scheme = value.find("://");
    std::size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    std::size_t end = value.find_first_of("/?#", authority);
    std::size_t at = value.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < authority) return value;
    return value.substr(0, authority) + "***" + value.substr(at);
}

// Creates the data folder and its subfolders when missing and writes (and
// removes) a file in each: a folder that cannot be written fails here and
// not on the first page that stores state or a log.
std::optional<std::string> dataFolderProblem(const std::optional<std::string>& value) {
    // Tested before getDirectory is called, so an empty value creates no folders. An unset
    // variable goes on to the probes below, since the default folder has to be writable too.
    if (value && value->empty()) return std::string("an empty value would put the data in /");
    try {
        for (const char* kind : {"state", "log", "sqlite3 log", "detailed log"}) {
            std::string directory = KoL::getDirectory(kind);
            std::string probe = directory + ".write-check-XXXXXX";
            // mkstemp replaces the six X characters inside probe itself, so the unlink below
            // removes the file really created. The name is new each time and cannot overwrite an
            // existing file.
            int descriptor = ::mkstemp(probe.data());
            if (descriptor < 0) return "cannot write in " + directory + ": " + std::strerror(errno);
            ::close(descriptor);
            ::unlink(probe.c_str());
        }
    } catch (const std::filesystem::filesystem_error& e) {
        // Names the path the file system refused, which may be a parent of the folder asked for.
        return "cannot create " + e.path1().string() + ": " + e.code().message();
    } catch (const KoL::UserError& e) {
        return e.message();
    }
    return std::nullopt;
}

// Each row gives name, shown default, meaning, expected values, refused values and check, in that
// order. The default is text for the reader only: no check receives it, so a changed default must
// be changed here as well as where it is used.
std::vector<Setting> makeSettings() {
    std::vector<Setting> table = {
        {"WENDGATE_PORT", "18481", "the local port the browser opens",
         "a whole number from 0 to 65535 (0 picks a free port)",
         "anything else, such as 80x, -1, 65536 or an empty value",
         whenSet([](const std::string& v) { return portNumberOf(v).has_value(); })},
        {"WENDGATE_SERVER", std::string(defaultGameServerUrl), "the game server",
         "an http:// or https:// URL with a host name (a port, when it names one, from 1 to 65535)",
         "a host without http:// or https://, another scheme, port 0, a user or password (https://user:pw@host/)",
         whenSet([](const std::string& v) { return KoL::isWebUrl(v); })},
        {"WENDGATE_USE_PROXY_SERVER", "none", "an upstream HTTP proxy for the game's requests",
         "host:port, such as 127.0.0.1:3128",
         "a host without its port (127.0.0.1 or 127.0.0.1:), port 0, a URL, a user, a path",
         whenSet(isProxyAddress)},
        {"WENDGATE_LAUNCH_BROWSER", "1", "whether the browser opens once the data files are loaded",
         "1 (open it) or 0 (keep it closed)", "anything else, such as an empty value, 00 or no",
         whenSet([](const std::string& v) { return v == "0" || v == "1"; })},
        {"WENDGATE_DIRECTORY", "$HOME/.wendgate", "the data folder (state and page-load logs)",
         "a folder that can be created and written",
         "an empty value, a folder that cannot be created or written (the line says why)", dataFolderProblem},
        {"WENDGATE_SCRIPT_CPU_SECONDS", "10", "the CPU time one script run may take, in seconds",
         "a number of 0 or more, such as 10 or 2.5 (0: no limit)", "a sign, an exponent (1e3), 2., words",
         readBy([] { scriptCpuSecondsSetting(); })},
        {"WENDGATE_SCRIPT_MEMORY_MB", "512", "the memory one script's Lua state may use, in MiB",
         "a whole number of 0 or more (0: no limit)", "a fraction, a sign, so many MiB that their bytes pass 64 bits",
         readBy([] { scriptMemoryBytesSetting(); })},
    };
    // Matched to dataSourceSettings by position: the order must be the same, and each source needs
    // an entry here, or the loop below reads past the end of the array.
    static constexpr const char* hostMeanings[] = {
        "the update host (data mirror and latest version)",
        "the KoLmafia source repository (items and recipes)",
        "the URL of KoLmafia.java (semirares)",
        "the user-script site (choice spoilers and pulverize groups)",
        "the fax-bot site (monster list)",
    };
    for (std::size_t i = 0; i < dataSourceSettings.size(); ++i) {
        const auto& host = dataSourceSettings[i];
        // An empty default is shown as the word "empty", so that the usage text and the table have
        // no blank there.
        table.push_back({std::string(host.setting), host.defaultUrl.empty() ? "empty" : std::string(host.defaultUrl),
                         hostMeanings[i],
                         "an http:// or https:// URL (a port, when it names one, from 1 to 65535), or empty for no "
                         "downloads from it",
                         "what WENDGATE_SERVER refuses", whenSet([](const std::string& v) { return isDataSourceValue(v); })});
    }
    return table;
}

}  // namespace

const std::vector<Setting>& settings() {
    // Built on the first call and kept until the program ends, so callers may hold references to
    // its rows. The language makes this first initialization safe between threads.
    static const std::vector<Setting> table = makeSettings();
    return table;
}

std::optional<int> portNumberOf(const std::string& value) {
    // Text that does not read as an int gives nothing, as do -1 and 65536; 0 and 65535 are both
    // accepted.
    auto port = maybeRead<int>(value);
    if (!port || *port < 0 || *port > 65535) return std::nullopt;
    return port;
}

std::optional<std::string> settingProblem(const Setting& setting) {
    // The environment is read at each call, and the same value goes to the check and into the
    // message.
    auto value = KoL::getEnvVar(setting.name);
    auto reason = setting.check(value);
    if (!reason) return std::nullopt;
    std::string line = "Setting " + setting.name + (value ? "=" + quoteText(shownValue(*value)) : " (not set)") +
                       " cannot be used: expected " + setting.expected;
    // An empty reason adds nothing after the expected text; the data folder's reason follows a
    // semicolon.
    if (!reason->empty()) line += "; " + *reason;
    return line + ".";
}

std::optional<std::string> settingsProblem() {
    // Stops at the first refused setting, so the user sees one problem at a time. The order
    // matters: the data folder's check creates folders, which happens only once the rows before it
    // have passed.
    for (const auto& setting : settings())
        if (auto problem = settingProblem(setting)) return problem;
    return std::nullopt;
}

std::string usageText() {
    std::string text =
        "Usage: wendgate [--help | --version]\n"
        "\n"
        "A local proxy for the browser game Kingdom of Loathing. Start it in the\n"
        "folder that holds its scripts/ folder and open the address it prints in\n"
        "your browser. Ctrl-C or SIGTERM stops it once the queued log lines and\n"
        "database work are written.\n"
        "\n"
        "Settings (environment variables):\n";
    // Rows come from the checked table, so a new setting appears here without further work.
    for (const auto& setting : settings())
        text += "  " + setting.name + " (default: " + setting.shownDefault + ")\n      " + setting.meaning +
                "; expected: " + setting.expected + "\n";
    return text;
}

std::string settingsMarkdownTable() {
    std::string text =
        "| setting | default | what it sets | expected | refused |\n| --- | --- | --- | --- | --- |\n";
    // The texts go into the cells unescaped, so a "|" or a line break in a row's text would break
    // the table's columns.
    for (const auto& setting : settings())
        text += "| `" + setting.name + "` | " + setting.shownDefault + " | " + setting.meaning + " | " +
                setting.expected + " | " + setting.refused + " |\n";
    return text;
}

}  // namespace wendgate
