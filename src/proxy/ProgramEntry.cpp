#include "proxy/ProgramEntry.h"

#include <cstdio>
#include <filesystem>

#include "gamedata/PlatformHelpers.h"
#include "kol/Console.h"
#include "kol/Exceptions.h"
#include "kol/Util.h"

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

}  // namespace wendgate
