#pragma once
// What the pipeline benchmark's stand-in game server answers, and the
// rewrite every proxy under test applies to its game page.

#include <string>
#include <string_view>

namespace wendgate::bench {

// The rewrite: a marker inserted before the page's one "</body>". Neither
// text holds a character that Lua patterns or replacements treat specially.
inline constexpr std::string_view rewriteTarget = "</body>";
inline constexpr std::string_view rewriteResult = "<div id=\"wendgate-bench\">marked</div></body>";

// A main-pane game page of about 23 KB, ending in "</body></html>".
std::string benchGamePage();
// The api.php status-and-inventory object of a character in mid-run, with
// its effects, equipment and an inventory of a few hundred items.
std::string benchApiStatus();

}  // namespace wendgate::bench
