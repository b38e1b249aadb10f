#pragma once
// Chat-class requests ("/favicon.ico", "/newchatmessages.php",
// "/submitnewchat.php"), answered in the chat job's own thread beside the
// page worker: no state reload, no page-load row, no page scripts.

#include "base/UtilTypes.h"
#include "http/HttpTypes.h"

namespace wendgate {

// The game's page, rewritten by chat.lua for new chat messages and with its
// broken font tags mended for a submitted chat line, answered with status
// 200 and no header lines. A failing chat.lua prints "chat error: " and its
// message, and the page goes out unchanged; a failed fetch is raised.
KoL::HttpResponse chatHandler(const KoL::Uri& uri, const KoL::OptFormParameters& parameters, const KoL::RefType& ref);

}  // namespace wendgate
