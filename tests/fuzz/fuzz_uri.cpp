// The URI parser (request targets, redirect locations, configured URLs):
// a text that parses keeps its components exactly as written, and resolving
// it, reading its port or its query never fails any other way than with the
// system's own error.

#include "FuzzCheck.h"
#include "base/Exceptions.h"
#include "base/Uri.h"
#include "base/Util.h"
#include "kol/Command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzing::bytesOf(data, size);
    auto uri = KoL::Uri::parseReference(text);
    try {
        KoL::mkUri(text);
        fuzzing::check(uri.has_value(), "mkUri takes what parses");
    } catch (const KoL::InternalError&) {
        fuzzing::check(!uri.has_value(), "mkUri refuses only what does not parse");
    }
    if (!uri) return 0;
    fuzzing::check(uri->toString() == text, "the components rebuild the text as written");
    fuzzing::check(KoL::Uri::parseAbsolute(text).has_value() == uri->isAbsolute(), "absolute means a scheme");
    if (auto port = uri->portNumber()) fuzzing::check(*port >= 0 && *port <= 65535, "a port is in range");
    (void)uri->hostAndPort();
    (void)KoL::uriQueryParams(*uri);

    static const KoL::Uri base = *KoL::Uri::parseAbsolute("http://www.kingdomofloathing.com/game.php?place=1");
    for (const KoL::Uri* against : {&base, uri->isAbsolute() ? &*uri : &base}) {
        try {
            KoL::Uri resolved = uri->resolvedAgainst(*against);
            fuzzing::check(resolved.isAbsolute(), "a resolved reference is absolute");
            auto reparsed = KoL::Uri::parseReference(resolved.toString());
            fuzzing::check(reparsed && *reparsed == resolved, "a resolved reference parses as itself");
        } catch (const KoL::InternalError&) {
        }
    }
    return 0;
}
