// Scripts get the plain library build: no processes, no native code.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "lua/LuaTestState.h"
#include "support/TempDir.h"

namespace wendgate::lua {
namespace {

using testing::run;
using testing::TestState;

const std::string notEnabled = "dynamic libraries not enabled; check your Lua installation";

// Puts a file where the C searchers look (found, but never to be loaded)
// and makes the directory the script's package.cpath.
void offerNativeFile(LuaStateHandle state, const testsupport::TempDir& dir) {
    std::ofstream(dir.file("native.so")) << "not a shared object";
    pushString(state, dir.file("?.so"));
    setGlobal(state, "cpath");
    run(state, "package.cpath = cpath");
}

TEST(PlainBuild, PopenIsNotSupported) {
    TestState state;
    testsupport::TempDir dir;
    const std::string marker = dir.file("ran");
    pushString(state, "touch " + marker);
    setGlobal(state, "command");
    const std::string call = "local pipe = io.popen(command) return pipe";
    EXPECT_EQ(run(state, call), "error 2: [string \"" + call + "\"]:1: 'popen' not supported");
    EXPECT_EQ(run(state, "return pcall(io.popen, 'true', 'r')"), "false, 'popen' not supported");
    EXPECT_FALSE(std::ifstream(marker).good()) << "no command ran";
}

TEST(PlainBuild, NativeModulesCannotBeLoaded) {
    TestState state;
    testsupport::TempDir dir;
    offerNativeFile(state, dir);

    EXPECT_EQ(run(state, "return package.loadlib(cpath:gsub('?', 'native'), 'luaopen_native')"),
              "nil, " + notEnabled + ", absent");
    EXPECT_EQ(run(state, "return pcall(require, 'native')"),
              "false, error loading module 'native' from file '" + dir.file("native.so") + "':\n\t" + notEnabled);
    EXPECT_EQ(run(state, "return pcall(require, 'native.part')"),
              "false, error loading module 'native.part' from file '" + dir.file("native.so") + "':\n\t" +
                  notEnabled);
    EXPECT_EQ(run(state, "return package.loaded.native"), "nil");

    // Modules written in Lua still load, and a missing module lists the
    // places searched, C ones included.
    std::ofstream(dir.file("plain.lua")) << "return {answer = 42}";
    pushString(state, dir.file("?.lua"));
    setGlobal(state, "path");
    EXPECT_EQ(run(state, "package.path = path return require('plain').answer"), "42");
    EXPECT_EQ(run(state, "return select(2, pcall(require, 'absent'))"),
              "module 'absent' not found:\n\tno field package.preload['absent']\n\tno file '" + dir.file("absent.lua") +
                  "'\n\tno file '" + dir.file("absent.so") + "'");
}

// The searchers keep what they use: a script that changes the libraries
// does not get native loading back.
TEST(PlainBuild, RefusalSurvivesChangedLibraries) {
    TestState state;
    testsupport::TempDir dir;
    offerNativeFile(state, dir);
    EXPECT_EQ(run(state,
                  "package = nil; io = nil; string = nil; table = nil\n"
                  "return select(2, pcall(require, 'native'))"),
              "error loading module 'native' from file '" + dir.file("native.so") + "':\n\t" + notEnabled);
}

}  // namespace
}  // namespace wendgate::lua
