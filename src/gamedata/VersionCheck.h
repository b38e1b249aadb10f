#pragma once
// The program's own version and the latest one published on the update host.

#include <string>

#include "gamedata/DataSources.h"

namespace wendgate {

// "v" and the program version.
std::string getCurrentVersion();
// The update host's "/wendgate/latest-version" without white space when it
// is a plausible version text ("v", then at most 99 letters, digits, full
// stops and hyphens), else "?" (also for an error status). Raises the
// download's error when the host cannot be reached or is not set.
std::string getLatestVersion();
std::string getLatestVersion(const DataSource& updateHost);

}  // namespace wendgate
