// Scripts of each run level calling the functions of their level, run
// through the real runners and bound to one page request.

#include <gtest/gtest.h>

#include <string>

#include "kol/Command.h"
#include "scripting/HostTestSession.h"
#include "scripting/ScriptRunners.h"
#include "scripting/ScriptTestHelpers.h"
#include "support/Process.h"

namespace wendgate {
namespace {

using KoL::mkUri;
using testing::HostTestSession;
using testing::successOf;

// The five scripts share one session and run in a fixed order: the printer script reads the fight
// state that the process script has set.
TEST(LevelScripts, EachLevelsScriptUsesItsFunctions) {
    HostTestSession s;
    s.scripts.writeScript("process-page.lua", R"lua(
return function(t)
  set_state('fight', 'seen', t.text)
  return t.text .. '|' .. get_state('day', 'fight.seen') .. '|' .. can_read_state() .. '|' ..
         get_status_info().name .. '|' .. type(submit_page)
end)lua");
    s.scripts.writeScript("printer.lua", R"lua(
return function(t)
  local before = get_state('fight', 'seen')
  reset_fight_state()
  return before .. '|' .. get_state('fight', 'seen') .. '|' .. type(set_state)
end)lua");
    // The asynchronous load is started first and collected last, so its page must not be mixed up
    // with that of the submit_page call in between.
    s.scripts.writeScript("automate.lua", R"lua(
return function(t)
  local later = async_submit_page('GET', '/b.php', {{key = 'n', value = '1'}})
  local page, url = submit_page('POST', '/a.php', {{key = 'k', value = 'v'}})
  local page2, url2 = later()
  set_state('session', 'last', url2)
  return page .. '|' .. url .. '|' .. page2 .. '|' .. get_state('session', 'last') .. '|' ..
         make_href('/c.php', {{key = 'x', value = 'y z'}})
end)lua");
    s.scripts.writeScript("intercept.lua", R"lua(
return function(t) return submit_page('GET', '/i.php') end)lua");
    s.scripts.writeScript("chat.lua", R"lua(
return function(t)
  set_chat_state('last', t.text)
  return get_character_name() .. '|' .. get_chat_state('last') .. '|' .. type(get_state) .. '|' ..
         type(get_chat_state)
end)lua");

    const KoL::Uri request = mkUri("/main.php");
    // The value set as "seen" in the fight state is read back from the day state under
    // "fight.seen", so this also pins where fight state is kept. The last field shows that
    // submit_page does not exist at this level.
    EXPECT_EQ(successOf(runProcessPageScript(s.ref, request, request, "P", {})), "P|P|yes|Tester|nil");
    // "P" was there before the reset, and the empty middle field is the same lookup after it.
    EXPECT_EQ(successOf(runPrinterScript(s.ref, request, request, "", {})), "P||nil");
    EXPECT_EQ(successOf(runAutomateScript(s.ref, request, request, "", {})),
              "page of /a.php|/a.php|page of /b.php?n=1|/b.php?n=1|/c.php?x=y+z");
    // An intercept script yields a page with its address rather than a text, so the two are
    // checked apart.
    auto intercepted = successOf(runInterceptScript(s.ref, request, {}, "GET"));
    EXPECT_EQ(intercepted.pageText, "page of /i.php");
    EXPECT_EQ(intercepted.pageUri, mkUri("/i.php"));
    testsupport::StdoutCapture out;
    EXPECT_EQ(successOf(runChatScript(s.ref, request, request, "hello", {})), "Tester|hello|nil|userdata");
    out.finish();
    // Reads the state cell from C++, which shows that the script's set_state outlives its run.
    EXPECT_EQ(s.maps().session.at("last"), "/b.php?n=1");
}

}  // namespace
}  // namespace wendgate
