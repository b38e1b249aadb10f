#include "proxy/ProgramEntry.h"

#include <cstdio>
#include <filesystem>

#include "base/PlatformHelpers.h"
#include "kol/ConnectionManager.h"
#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/Util.h"
#include "gamedata/DataFileUpdate.h"
#include "proxy/ChatHandler.h"
#include "proxy/RequestHandler.h"

namespace wendgate {
namespace {

void printClosingLine() { KoL::printLine("Done! (main finished)"); }

}  // namespace

int serverPort() {
    auto configured = KoL::getEnvVar("WENDGATE_PORT");
    if (!configured) return defaultServerPort;
    return KoL::read_e<int>(*configured);
}

int programBody(const ServerParts& parts) {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::error_code ignored;
    if (std::filesystem::exists("scripts/process-page.lua", ignored)) {
        KoL::printLine("Starting...");
    } else {
        KoL::printLine("WARNING: Trying to start without required files in the \"scripts\" directory.");
        KoL::printLine("         Did you unzip the files correctly?");
    }
    try {
        runproxyserver(parts, serverPort());
    } catch (...) {
        KoL::printLine("mainError: " + KoL::failureText(std::current_exception()));
    }
    printClosingLine();
    return 0;
}

ServerParts standardServerParts() {
    ServerParts parts;
    parts.requestHandler = pageRequestHandler([] { updateDataFiles(); });
    parts.chatHandler = chatHandler;
    parts.connectionManager = [](const std::string& server) { return KoL::connectionManager(server); };
    parts.updateDataFiles = [] { updateDataFiles(); };
    parts.launchBrowser = launchBrowser;
    return parts;
}

int programEntry() {
    return platformInit([] {
        // Before any thread starts, so that only the watcher gets the signal.
        handleInterruptWith([] {
            KoL::printLine("mainError: user interrupt");
            printClosingLine();
        });
        return programBody(standardServerParts());
    });
}

}  // namespace wendgate
