#pragma once
// Headless Chromium as the tests run it: a private profile, none of its own
// background traffic, no sandbox when the tests run as root (Chromium
// refuses to start sandboxed then), and a time limit.

#include <string>
#include <vector>

#include "support/Process.h"

namespace testsupport {

// Runs Chromium with the given arguments (for example "--dump-dom" and a
// URL) in the profile directory and waits for it.
ProcessResult runHeadlessChromium(const std::string& profileDirectory, const std::vector<std::string>& arguments);

}  // namespace testsupport
