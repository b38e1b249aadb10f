// A log report as a player sees it: opened in headless Chromium, a "[+]"
// clicked unfolds its details and the link turns into "[-]".

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "base/Util.h"
#include "state/CustomLogsPage.h"
#include "state/LogFixture.h"
#include "support/Chromium.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using logfixture::Page;

// Loads the report in a frame, clicks its first "[+]" twice and writes what
// it saw of the link and its details block after each click.
const std::string checkPage = R"html(<html><body><pre id="seen">not loaded</pre>
<script>
function check(frame) {
  var doc = frame.contentDocument;
  var link = doc.querySelector('a.expander');
  var details = link.parentElement.querySelector('.details');
  var state = function () {
    return link.textContent + ' ' + doc.defaultView.getComputedStyle(details).display + ' ' + doc.location.hash;
  };
  var seen = [state()];
  link.click();
  seen.push(state());
  link.click();
  seen.push(state());
  document.getElementById('seen').textContent = seen.join(' | ');
}
</script>
<iframe src="/report.html" onload="check(this)"></iframe>
</body></html>)html";

// Builds a log, renders its report, serves it next to a page that clicks the expander, and reads
// the outcome from the DOM that Chromium prints.
TEST(ReportInBrowser, ClickingAnExpanderUnfoldsItsDetailsAndTurnsTheLinkIntoAMinus) {
    testsupport::TempDir data, work, profile;
    // The log is both created and read through this directory, so it has to be set first.
    testsupport::ScopedEnv directory("WENDGATE_DIRECTORY", data.path().c_str());
    testsupport::ScopedWorkingDirectory inWork(work.path());
    std::vector<Page> pages;
    // Turns 0 to 2 make two fights in Forest and one in Lake.
    for (int turn = 0; turn < 3; ++turn)
        pages.push_back(Page{.turnsBefore = turn, .turnsAfter = turn + 1, .zone = turn < 2 ? "Forest" : "Lake",
                             .path = "/fight.php", .page = logfixture::fightPage("a monster")});
    logfixture::createLog(KoL::getDirectoryFile("sqlite3 log", "Tester-3.ascension-log.sqlite3"),
                          logfixture::rowsOf(pages));
    testsupport::StdoutCapture quiet;
    const std::string report = customLogsPage("Tester-3");
    quiet.finish();
    // Without an expander the script would stop at a null link and leave only "not loaded", so the
    // markup is checked first.
    ASSERT_NE(report.find("class=\"expander\">[+]</a>"), std::string::npos) << report;

    httplib::Server server;
    // Both pages come from one origin; otherwise the script could not reach into the frame's
    // document.
    server.Get("/check.html", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(checkPage, "text/html; charset=UTF-8");
    });
    server.Get("/report.html", [&report](const httplib::Request&, httplib::Response& r) {
        r.set_content(report, "text/html; charset=UTF-8");
    });
    // The system picks a free port, and binding before the thread starts makes the number known
    // for the URL.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    auto chromium = testsupport::runHeadlessChromium(
        profile.path(), {"--dump-dom", "http://127.0.0.1:" + std::to_string(port) + "/check.html"});
    // Listening blocks its thread until the server is stopped, so stop() has to come before
    // join().
    server.stop();
    serving.join();
    // The hash is empty in all three states, which leaves the extra space before each bar and
    // shows that the clicks did not move the page to a fragment.
    EXPECT_NE(chromium.output.find("<pre id=\"seen\">[+] none  | [-] block  | [+] none </pre>"), std::string::npos)
        << chromium.output << chromium.errors;
}

}  // namespace
}  // namespace wendgate
