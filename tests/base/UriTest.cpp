/*
 * Checks that a Uri is split without being changed, refused when malformed, and resolved against a
 * base. mkUri throws where parseReference and parseAbsolute give an empty result. Components keep
 * their delimiters, so toString can return the text that was read. Resolving is where a path is
 * rewritten, and the last test makes sure that the rewritten text still parses to the same parts.
 */
#include "base/Uri.h"

#include <gtest/gtest.h>

#include "kol/Command.h"
#include "base/Exceptions.h"

namespace KoL {
namespace {

TEST(Uri, KeepsComponentsAsWritten) {
    // The dot segments, the %41 and the capitals in the host must all come back untouched; parsing
    // does not normalise.
    Uri uri = mkUri("http://user@www.Example.com:8080/a/../b.php?x=%41&y#frag");
    EXPECT_EQ(uri.scheme, "http:");
    ASSERT_TRUE(uri.authority);
    EXPECT_EQ(uri.authority->userInfo, "user@");
    EXPECT_EQ(uri.authority->host, "www.Example.com");
    EXPECT_EQ(uri.authority->port, ":8080");
    EXPECT_EQ(uri.path, "/a/../b.php");
    EXPECT_EQ(uri.query, "?x=%41&y");
    EXPECT_EQ(uri.fragment, "#frag");
    EXPECT_EQ(uri.toString(), "http://user@www.Example.com:8080/a/../b.php?x=%41&y#frag");
    // The user part is left out here, though toString keeps it.
    EXPECT_EQ(uri.hostAndPort(), "www.Example.com:8080");
    EXPECT_EQ(uri.portNumber(), 8080);

    Uri relative = mkUri("game.php");
    EXPECT_FALSE(relative.isAbsolute());
    EXPECT_FALSE(relative.authority);
    EXPECT_EQ(relative.path, "game.php");
    EXPECT_EQ(mkUri("http://[::1]:18481/").hostAndPort(), "[::1]:18481");
    // No default is filled in from the scheme, so a caller has to supply one itself.
    EXPECT_EQ(mkUri("http://h/").portNumber(), std::nullopt);
    EXPECT_EQ(mkUri("?a").query, "?a");
}

TEST(Uri, RejectsInvalidReferences) {
    for (std::string bad : {"/a b", "/choice.php?opt[1]=2", "http://h:x/", "%zz"})
        EXPECT_FALSE(Uri::parseReference(bad)) << bad;
    // A valid reference, but without a scheme it is not absolute.
    EXPECT_FALSE(Uri::parseAbsolute("/charpane.php"));
    EXPECT_THROW(mkUri("bad uri"), InternalError);
}

TEST(Uri, ResolvesReferencesAgainstABase) {
    Uri base = mkUri("http://www.kingdomofloathing.com/");
    const std::pair<std::string, std::string> cases[] = {
        {"/charpane.php", "http://www.kingdomofloathing.com/charpane.php"},
        {"game.php", "http://www.kingdomofloathing.com/game.php"},
        {"main.php?x=1", "http://www.kingdomofloathing.com/main.php?x=1"},
        {"http://other.host/x", "http://other.host/x"},
        {"a/./b/../c.php", "http://www.kingdomofloathing.com/a/c.php"},
    };
    for (const auto& [reference, expected] : cases)
        EXPECT_EQ(mkUri(reference).resolvedAgainst(base).toString(), expected) << reference;
    // The base loses its query and everything after its last slash, leaving /dir/ for x.php to be
    // added to.
    EXPECT_EQ(mkUri("x.php").resolvedAgainst(mkUri("http://h:81/dir/page.php?q")).toString(), "http://h:81/dir/x.php");
}

// Without an authority, removing dot segments may leave a path that starts
// with "//"; the result must not gain a host when it is written out.
TEST(Uri, AResolvedPathNeverBecomesAnAuthority) {
    Uri base = mkUri("http://www.kingdomofloathing.com/");
    const std::pair<std::string, std::string> cases[] = {
        {"http:.///evil.example/x", "http:/.//evil.example/x"},
        {"t:.///t:.///", "t:/.//t:.///"},
        {"x:/a/..//b", "x:/.//b"},
        {"http://h/a/..//b", "http://h//b"},
        {"file:///a/..//b", "file:////b"},
    };
    for (const auto& [reference, expected] : cases) {
        Uri resolved = mkUri(reference).resolvedAgainst(base);
        EXPECT_EQ(resolved.toString(), expected) << reference;
        EXPECT_EQ(mkUri(resolved.toString()), resolved) << reference;
    }
    EXPECT_FALSE(mkUri("http:.///evil.example/x").resolvedAgainst(base).authority);
    // The same can come from merging: "/a/" and "..//x" give "/a/..//x", which shrinks to "//x".
    EXPECT_EQ(mkUri("..//x").resolvedAgainst(mkUri("x:/a/b")).toString(), "x:/.//x");
}

}  // namespace
}  // namespace KoL
