/*
 * Puts a fixed set of Chromium options and the caller's arguments into one command line and runs
 * it through runProcess under `timeout`.
 */
#include "support/Chromium.h"

#include <unistd.h>

namespace testsupport {

ProcessResult runHeadlessChromium(const std::string& profileDirectory, const std::vector<std::string>& arguments) {
    // `timeout` ends the browser after 300 seconds, so a page that never finishes cannot block the
    // test.
    std::vector<std::string> argv = {"timeout", "300", "/usr/bin/chromium", "--headless", "--disable-gpu",
                                     "--disable-quic", "--no-first-run", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync",
                                     "--user-data-dir=" + profileDirectory};
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv);
}

}  // namespace testsupport
