// The masking of secrets on any text, as console lines, text logs and
// page-load rows (game pages among them) give it: it must never crash or
// hang, it leaves a text without a secret's name (in any case, even with
// its letters percent-encoded) as it is, a masked text masks to itself, and
// a known token is gone wherever it stood.

#include <algorithm>
#include <cctype>
#include <string>

#include "FuzzCheck.h"
#include "base/SecretMask.h"
#include "base/Util.h"

namespace {

bool namesNoSecret(std::string text) {
    // The names as the game reads them.
    text = KoL::decodeFormComponent(text);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("pwd") == std::string::npos && text.find("password") == std::string::npos &&
           text.find("phpsessid") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzing::bytesOf(data, size);
    const std::string masked = KoL::maskSecrets(text);
    if (namesNoSecret(text)) fuzzing::check(masked == text, "a text without a secret's name stays as it is");
    fuzzing::check(KoL::maskSecrets(masked) == masked, "a masked text masks to itself");
    // The first bytes stand for a known token: none of it stays.
    const std::string token = text.substr(0, std::min<std::size_t>(text.size(), 12));
    if (token.size() >= 8 && token.find('*') == std::string::npos)
        fuzzing::check(KoL::maskSecrets(text, token).find(token) == std::string::npos, "a known token is gone");
    return 0;
}
