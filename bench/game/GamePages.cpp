#include "GamePages.h"

namespace wendgate::bench {
namespace {

std::string number(int n) { return std::to_string(n); }

// The remainder keeps image names within item0 to item96, while the descitem number and the label
// grow with the row: row 2 gives item2, 100015838 and "number 2".
std::string itemCell(int row) {
    return "<tr><td valign=center><img src=\"/images/itemimages/item" + number(row % 97) +
           ".gif\" class=hand onClick='descitem(" + number(100000000 + row * 7919) +
           ")' width=30 height=30 alt=\"item\"></td><td valign=center class=effect>You acquire an item: <b>"
           "wad of dough number " +
           number(row) + "</b></td></tr>\n";
}

}  // namespace

// The rewrite in GamePages.h counts on a single "</body>", the one added at the return, so text
// added here must not hold another.
std::string benchGamePage() {
    // Ends inside the innermost table, which the rows then fill; the text after the loop closes
    // the tables left open here.
    std::string page =
        "<html><head><script language=Javascript><!--\nif (parent.frames.length == 0) location.href=\"game.php\";\n//-->"
        "</script><script language=Javascript src=\"/images/scripts/keybinds.min.2.js\"></script>"
        "<script language=Javascript src=\"/images/scripts/window.20111231.js\"></script>"
        "<script language=\"javascript\">function chatFocus(){if(top.chatpane.document.chatform.graf) "
        "top.chatpane.document.chatform.graf.focus();}\nif (typeof defaultBind != 'undefined') { defaultBind(47, 2, "
        "chatFocus); defaultBind(190, 2, chatFocus);defaultBind(191, 2, chatFocus); defaultBind(47, 8, chatFocus);"
        "defaultBind(190, 8, chatFocus);defaultBind(191, 8, chatFocus); }</script>"
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"/images/styles.20230117d.css\">"
        "<style type='text/css'>.faded { zoom: 1; filter: alpha(opacity=35); opacity: 0.35; }</style></head>\n"
        "<body><centeR><table width=95%  cellspacing=0 cellpadding=0><tr><td style=\"background-color: blue\" "
        "align=center ><b style=\"color: white\">Adventure Results:</b></td></tr><tr><td style=\"padding: 5px; "
        "border: 1px solid blue;\"><center><table><tr><td><center><b>The Haunted Pantry</b><br>"
        "<img src=\"/images/adventureimages/pantry.gif\" width=100 height=100></center><blockquote>You open a "
        "cupboard and a wave of stale air rolls out over you, carrying the smell of things left too long in the "
        "dark. Behind a row of dusty jars something shifts, then goes still again.</blockquote><center><table>\n";
    // The size is tested before a row is added, so the last row can carry the page past 22600, by
    // less than its own length.
    for (int row = 0; page.size() < 22600; ++row)
        page += itemCell(row);
    page += "</table></center><p><a href=\"adventure.php?snarfblat=113\">Adventure Again (The Haunted Pantry)</a>"
            "<p><a href=\"main.php\">Go back to the Main Map</a></td></tr></table></center></td></tr><tr><td "
            "height=4></td></tr></table></center>";
    // The closing tags added below take 14 characters, so padding to 22986 gives a page of 23000
    // bytes; one at 22900 gets 86 line feeds. A page already that long gets none, as the unsigned
    // subtraction would wrap to a huge count.
    page.append(page.size() < 23000 - 14 ? 23000 - 14 - page.size() : 0, '\n');
    return page + "</body></html>";
}

// Each piece must close what an earlier one opened, or the reply stops being JSON. This first
// piece breaks off inside the open "effects" object.
std::string benchApiStatus() {
    std::string status =
        R"({"status":{"playerid":"3141592","name":"Benchmarker","hardcore":"0","ascensions":"41","path":"0",)"
        R"("sign":"The Wombat","roninleft":"0","casual":"0","drunk":"4","full":"9","turnsplayed":"48213",)"
        R"("familiar":"101","hp":"312","mp":"188","meat":"1862234","adventures":"87","level":"13",)"
        R"("rawmuscle":"20411","rawmysticality":"35192","rawmoxie":"19877","basemuscle":"142",)"
        R"("basemysticality":"187","basemoxie":"140","familiarexp":412,"class":"4",)"
        R"("lastadv":{"id":"113","name":"The Haunted Pantry","link":"adventure.php?snarfblat=113",)"
        R"("container":"manor.php"},"title":"13","pvpfights":"10","maxhp":318,"maxmp":201,"spleen":"4",)"
        R"("muscle":151,"mysticality":212,"moxie":148,"famlevel":20,"locked":false,"limitmode":0,)"
        R"("daysthisrun":"4","equipment":{"hat":"2069","shirt":"0","pants":"1910","weapon":"5142",)"
        R"("offhand":"3012","acc1":"4311","acc2":"1232","acc3":"6001","container":"0","familiar":"2211",)"
        R"("fakehands":0,"cardsleeve":0},"stickers":[0,0,0],"soulsauce":0,"fury":0,"pastathrall":0,)"
        R"("pastathralllevel":0,"folder_holder":["00","00","00","00","00"],"eleronkey":"",)"
        R"("effects":{)";
    // With 24 effects the letter never wraps, so the keys run from 32 times "a" to 32 times "x"
    // without a duplicate.
    for (int effect = 0; effect < 24; ++effect) {
        // The comma goes before each entry but the first, since JSON allows none after the last.
        if (effect) status += ',';
        // Effect 2 has the texts "Effect number 2", "11" (5 + 2 * 3), "effect2" and "cast 2", then
        // the bare number 1002.
        status += "\"" + std::string(32, static_cast<char>('a' + effect % 26)) + "\":[\"Effect number " +
                  number(effect) + "\",\"" + number(5 + effect * 3) + "\",\"effect" + number(effect) +
                  "\",\"cast " + number(effect) + "\"," + number(1000 + effect) + "]";
    }
    // Its first brace ends "effects" and a later one ends "status", which makes "inventory" a
    // sibling of "status".
    status +=
        R"(},"intrinsics":{},"rollover":1703998800,"turnsthisrun":"1203","familiar_wellfed":0,)"
        R"("pwd":"0123456789abcdef0123456789abcdef","flag_config":{"lazyinventory":0,"compactfights":0,)"
        R"("questtracker":0,"charpanepvp":0,"australia":0,"fffights":1,"compactchar":0,"noframesize":0,)"
        R"("fullnesscounter":0,"nodevdebug":0,"noquestnudge":0,"nocalendar":0,"alwaystag":0,)"
        R"("clanlogins":1,"quickskills":1,"hprestorers":0,"hidejacko":0,"anchorshelf":0,"showoutfit":0,)"
        R"("wowbar":1,"swapfam":0,"hidefamfilter":0,"invimages":0,"showhandedness":0,"acclinks":1,)"
        R"("invadvancedsort":1,"powersort":0,"autodiscard":0,"unfamequip":1,"invclose":0,"sellstuffugly":0,)"
        R"("oneclickcraft":0,"dontscroll":0,"multisume":1,"threecolinv":1,"profanity":1,"tc_updatetitle":0,)"
        R"("tc_alwayswho":0,"tc_times":0,"tc_combineallpublic":0,"tc_eventsactive":0,"tc_hidebadges":0,)"
        R"("tc_colortabs":0,"tc_modifierkey":0,"tc_tabsonbottom":0,"chatversion":1,"aabosses":0,)"
        R"("compacteffects":0,"slimhpmpdisplay":0,"ignorezonewarnings":1,"whichpenpal":4,"compactmanuel":0,)"
        R"("hideefarrows":0,"questtrackertiny":0,"questtrackerscroll":0,"disablelovebugs":0,)"
        R"("eternalmrj":1,"autoattack":0,"topmenu":0},"recalledskills":0,"freedralph":0,"mcd":0},)"
        R"("inventory":{)";
    for (int item = 0; item < 320; ++item) {
        if (item) status += ',';
        // Item 20 gives "741":"4", from 1 + 20 * 37 and 1 + 20 % 17. Keys rise by 37, so none
        // repeats; both numbers are written as strings.
        status += "\"" + number(1 + item * 37) + "\":\"" + number(1 + item % 17) + "\"";
    }
    return status + "}}";
}

}  // namespace wendgate::bench
