#pragma once
// Every environment variable the program reads, in one table: the check at
// start, the usage (`--help`) and the table in README.md are all made from
// it, so they cannot drift apart. A new setting is one more row.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wendgate {

// Why a value cannot be used (an empty text when "expected" says it all),
// or nothing when it can. Given the value, or nothing when the variable is
// not set (most settings then take their default, which is fine).
using SettingCheck = std::function<std::optional<std::string>(const std::optional<std::string>& value)>;

struct Setting {
    std::string name;
    std::string shownDefault;  // what applies when it is not set, as people read it
    std::string meaning;       // what it sets
    std::string expected;      // what a value must be
    std::string refused;       // what the check refuses, as README.md lists it
    SettingCheck check;
};

const std::vector<Setting>& settings();

// The line that ends the start for the first setting that cannot be used:
// it names the setting, the value (the user information of a URL shown as
// ***) and what is expected. Nothing when every setting is fine. The data
// folder is created here when it is missing.
std::optional<std::string> settingsProblem();
std::optional<std::string> settingProblem(const Setting& setting);

// The local port a WENDGATE_PORT value names: a whole number from 0 to
// 65535 (white space before it allowed). Nothing for anything else.
std::optional<int> portNumberOf(const std::string& value);

// What `--help` prints: the command line and every setting with its default.
std::string usageText();
// The settings as the Markdown table that README.md holds.
std::string settingsMarkdownTable();

}  // namespace wendgate
