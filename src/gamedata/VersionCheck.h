#pragma once
// The program's own version and the latest one published on the update host.

#include <string>

namespace wendgate {

std::string getCurrentVersion();
// Raises the download's error when the update host cannot be reached.
std::string getLatestVersion();

}  // namespace wendgate
