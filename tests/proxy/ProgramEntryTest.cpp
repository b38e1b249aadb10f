#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "proxy/ProgramEntry.h"
#include "support/TempDir.h"

namespace wendgate {
namespace {

using testsupport::ScopedEnv;

TEST(ServerPort, FromTheEnvironmentAsAWholeIntegerOrTheDefault) {
    {
        ScopedEnv unset("WENDGATE_PORT", nullptr);
        EXPECT_EQ(serverPort(), 18481);
    }
    for (auto [text, port] : {std::pair{"18482", 18482}, {" 8080", 8080}, {"0", 0}}) {
        ScopedEnv set("WENDGATE_PORT", text);
        EXPECT_EQ(serverPort(), port) << text;
    }
    for (const char* text : {"", "abc", "80 ", "80x", "1e3", "99999999999"}) {
        ScopedEnv set("WENDGATE_PORT", text);
        EXPECT_THROW(serverPort(), KoL::UserError) << text;
    }
}

}  // namespace
}  // namespace wendgate
