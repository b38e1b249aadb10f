#include "base/SecretMask.h"

#include <gtest/gtest.h>

#include "base/Json.h"
#include "base/Notation.h"
#include "base/Util.h"

namespace KoL {
namespace {

// A multipart form whose first part has the given name attribute (with what
// follows it in the part's head) and value; its second part is no secret.
std::string multipart(const std::string& name, const std::string& value) {
    return "--b0\r\nContent-Disposition: form-data; name=" + name + "\r\n\r\n" + value +
           "\r\n--b0\r\nContent-Disposition: form-data; name=\"which\"\r\n\r\n2\r\n--b0--\r\n";
}

TEST(SecretMask, MasksSecretValuesInEveryNotationTheWritersUse) {
    struct Case {
        std::string text, masked;
    };
    const std::vector<Case> cases = {
        // queries, form bodies and cookies
        {"got uri: /inv.php?which=2&pwd=0123abcd when raw-getting /inv.php?pwd=0123abcd&x=1",
         "got uri: /inv.php?which=2&pwd=*** when raw-getting /inv.php?pwd=***&x=1"},
        {"loginname=Tester&password=s%26cret&newpassword=b#top", "loginname=Tester&password=***&newpassword=***#top"},
        {"/x.php?Password=a;b", "/x.php?Password=***;b"},
        {"Cookie: PHPSESSID=00112233aabb; other=1", "Cookie: PHPSESSID=***; other=1"},
        {"<a href=\"inv_use.php?whichitem=1&amp;pwd=0123abcd\">", "<a href=\"inv_use.php?whichitem=1&amp;pwd=***\">"},
        // the pair-list notation, escaped quotes included, and JSON members
        {"Just [(\"a\",\"1\"),(\"password\",\"se\\\"cr,et\"),(\"pwd\",\"0123\")]",
         "Just [(\"a\",\"1\"),(\"password\",\"***\"),(\"pwd\",\"***\")]"},
        {"[(\"Set-Cookie\",\"PHPSESSID=abc; path=/\")]", "[(\"Set-Cookie\",\"PHPSESSID=***; path=/\")]"},
        {"[\"/a.php?password=x\",\"http://h/a.php?password=x\"]",
         "[\"/a.php?password=***\",\"http://h/a.php?password=***\"]"},
        {"{\"status\":{\"name\":\"Tester\",\"pwd\":\"0123abcd\",\"turns\":5}}",
         "{\"status\":{\"name\":\"Tester\",\"pwd\":\"***\",\"turns\":5}}"},
        {"{ \"pwd\" : \"0123abcd\" }", "{ \"pwd\" : \"***\" }"},
        // the same inside a quoted text, as the list notation shows a status
        {wendgate::show(std::vector<std::string>{"{\"pwd\":\"01\\\"23\\\\\",\"n\":1}", "(\"pwd\",\"ab\")"}),
         wendgate::show(std::vector<std::string>{"{\"pwd\":\"***\",\"n\":1}", "(\"pwd\",\"***\")"})},
        // the game's hidden form fields
        {"<input type=hidden name=pwd value=0123abcd><input name=x value=1>",
         "<input type=hidden name=pwd value=***><input name=x value=1>"},
        {"<input type=\"hidden\" name=\"pwd\" value=\"0123abcd\">",
         "<input type=\"hidden\" name=\"pwd\" value=\"***\">"},
        {wendgate::quoteText("<input name=\"pwd\" value=\"0123abcd\">"),
         wendgate::quoteText("<input name=\"pwd\" value=\"***\">")},
        // names as the game reads them: in any case, percent escapes decoded
        {"/x.php?PWD=0123abcd&Pwd=1&NEWPASSWORD=2", "/x.php?PWD=***&Pwd=***&NEWPASSWORD=***"},
        {"%70wd=0123abcd&pass%77ord=a&%50%57%44=b&new%50assword=c", "%70wd=***&pass%77ord=***&%50%57%44=***&new%50assword=***"},
        {"[(\"PWD\",\"0123abcd\")]", "[(\"PWD\",\"***\")]"},
        // ... and no other: the game reads "%70wd" here, and "x/pwd"
        {"%2570wd=1&x%2Fpwd=2&100%pwd=3", "%2570wd=1&x%2Fpwd=2&100%pwd=***"},
        // the parts of a multipart form, as sent and inside a quoted text
        {multipart("\"password\"", "se cret\r\nline 2"), multipart("\"password\"", "***")},
        {multipart("\"PWD\"\r\nContent-Type: text/plain", "0123abcd"),
         multipart("\"PWD\"\r\nContent-Type: text/plain", "***")},
        {wendgate::quoteText(multipart("\"pwd\"", "0123\"abcd")), wendgate::quoteText(multipart("\"pwd\"", "***"))},
        {multipart("\"pwd\"", ""), multipart("\"pwd\"", "")},
        {multipart("\"action\"", "pwd"), multipart("\"action\"", "pwd")},
        // left alone: empty values, other names, names that only end alike
        {"password=&pwd=", "password=&pwd="},
        {"mypwd=1&pwdx=2&name=pwdhash&x=pwd", "mypwd=1&pwdx=2&name=pwdhash&x=pwd"},
        {"(\"pwd\",\"\")", "(\"pwd\",\"\")"},
        {"\"pwd\" is the token", "\"pwd\" is the token"},
        // a bare value ending at a quote after escaped backslashes
        {"pwd=\\\\\"pwd\\\",\\\"\\", "pwd=***\"pwd\\\",\\\"\\"},
        {"pwd=\\\\\\\"pwd\\\",\\\"x\\\"", "pwd=***\\\"pwd\\\",\\\"***\\\""},
        // a name attribute whose value is other text than a field name
        {"name=\\\"a\"pwd=\"b\\\" password <value=c", "name=\\\"a\"pwd=\"***\" password <value=c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(maskSecrets(c.text), c.masked) << c.text;
        EXPECT_EQ(maskSecrets(c.masked), c.masked) << "masking again changes " << c.masked;
    }
}

TEST(SecretMask, MaskedNotationsStillReadBack) {
    std::string pairs = wendgate::show(withSecretsMasked({{"loginname", "Tester"}, {"password", "a\"b"}, {"pwd", ""}}));
    EXPECT_EQ(pairs, "[(\"loginname\",\"Tester\"),(\"password\",\"***\"),(\"pwd\",\"\")]");
    EXPECT_EQ(maskSecrets(wendgate::show(FormParameters{{"password", "a\"b"}})), "[(\"password\",\"***\")]");

    // A multipart body read as form fields: one field whose name ends at
    // the first part's name attribute.
    FormParameters multipartFields = decodeFormFields(multipart("\"password\"", "se-cret") + "&pwd=x");
    ASSERT_EQ(multipartFields.size(), 2u);
    EXPECT_EQ(withSecretsMasked(multipartFields),
              (FormParameters{{multipartFields[0].first, "\"password\"\r\n\r\n***\r\n--b0\r\nContent-Disposition: "
                                                         "form-data; name=\"which\"\r\n\r\n2\r\n--b0--\r\n"},
                              {"pwd", "***"}}));

    auto status = JsonValue::parse(maskSecrets("{\"status\":{\"pwd\":\"a\\\"b\",\"name\":\"Tester\"}}"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->find("status")->find("name")->asString(), "Tester");
}

TEST(SecretMask, AKnownTokenIsMaskedWhereverItStands) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(maskSecrets("<script>var pwdhash = \"" + token + "\";</script>", token),
              "<script>var pwdhash = \"***\";</script>");
    // The value comes before its name here, unlike in the hidden fields above, so the token itself
    // has to be matched.
    EXPECT_EQ(maskSecrets("<input value=\"" + token + "\" name=\"pwd\">", token), "<input value=\"***\" name=\"pwd\">");
    // Seven characters are too few to be replaced by value, while the 32 above are enough; a short
    // token could match ordinary text.
    EXPECT_EQ(maskSecrets("a short token: 1234567", "1234567"), "a short token: 1234567");
}

}  // namespace
}  // namespace KoL
