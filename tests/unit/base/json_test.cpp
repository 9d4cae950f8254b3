/*
 * Documents are built in memory and written by JsonCompact and JsonIndented, whose output is
 * compared byte for byte. The two differ in layout only: the compact form has no added spaces or
 * final newline, the indented one uses two spaces and ends with a newline. Member order, string
 * escaping and the repair of invalid UTF-8 must agree between them, so most documents here go
 * through both.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace trovane::base {
namespace {

TEST(Json, IndentedKeepsMemberOrderAndEndsWithNewline) {
    Json doc = Json::object();
    doc["zeta"] = "last declared first";
    doc["count"] = 3;
    doc["ok"] = true;
    doc["none"] = nullptr;
    doc["list"] = Json::array({1, "two"});
    doc["empty_list"] = Json::array();
    doc["empty_map"] = Json::object();
    // "b" comes before "a", so an object type that sorts its keys would fail here as well as at
    // the top level.
    doc["nested"] = Json::object({{"b", 1}, {"a", Json::array({Json::object()})}});
    EXPECT_EQ(JsonIndented(doc),
              "{\n"
              "  \"zeta\": \"last declared first\",\n"
              "  \"count\": 3,\n"
              "  \"ok\": true,\n"
              "  \"none\": null,\n"
              "  \"list\": [\n"
              "    1,\n"
              "    \"two\"\n"
              "  ],\n"
              "  \"empty_list\": [],\n"
              "  \"empty_map\": {},\n"
              "  \"nested\": {\n"
              "    \"b\": 1,\n"
              "    \"a\": [\n"
              "      {}\n"
              "    ]\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(JsonCompact(doc),
              R"({"zeta":"last declared first","count":3,"ok":true,"none":null,"list":[1,"two"],)"
              R"("empty_list":[],"empty_map":{},"nested":{"b":1,"a":[{}]}})");
    // Empty containers stay on one line at the top level too, and still get the final newline.
    EXPECT_EQ(JsonIndented(Json::object()), "{}\n");
    EXPECT_EQ(JsonIndented(Json::array()), "[]\n");
}

TEST(Json, EscapesHtmlCharactersAndSeparatorsInKeysAndValues) {
    Json doc = Json::object();
    // The key holds the special characters as well, because keys and values need the same
    // escaping.
    doc["a<b>&c"] = "<script>alert(1)</script> & \u2028\u2029";
    const std::string want =
        R"({"a\u003cb\u003e\u0026c":"\u003cscript\u003ealert(1)\u003c/script\u003e \u0026 \u2028\u2029"})";
    EXPECT_EQ(JsonCompact(doc), want);
    EXPECT_EQ(
        JsonIndented(doc),
        "{\n  "
        R"("a\u003cb\u003e\u0026c": "\u003cscript\u003ealert(1)\u003c/script\u003e \u0026 \u2028\u2029")"
        "\n}\n");
    // The escapes read back as the original text.
    EXPECT_EQ(Json::parse(JsonCompact(doc)), doc);
}

TEST(Json, StringsKeepUnicodeAndEscapeControls) {
    Json doc = Json::array({"\u00e9\u4e16\U0001F600", "tab\there\nnul\x01\x1f\x7f", "quote\"back\\"});
    EXPECT_EQ(JsonCompact(doc),
              "[\"\u00e9\u4e16\U0001F600\",\"tab\\there\\nnul\\u0001\\u001f\x7f\",\"quote\\\"back\\\\\"]");
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
    // The literal is split because a hex escape takes in any hex digits after it: "\x82A" would be
    // read as one escape. The four bad stretches give one, two and one replacement characters: the
    // cut-off pair before A, the bytes ff and fe, and the cut-off tail.
    const std::string bad =
        "ok\xe2\x82"
        "A\xff\xfe"
        "end\xf0\x9f\x98";
    Json doc = Json::object();
    doc[std::string("key\xc0")] = bad;
    std::string out;
    ASSERT_NO_THROW(out = JsonCompact(doc));
    EXPECT_EQ(out, "{\"key\ufffd\":\"" + ValidUTF8(bad) + "\"}");
    EXPECT_EQ(ValidUTF8(bad), "ok\ufffdA\ufffd\ufffdend\ufffd");
    ASSERT_NO_THROW(out = JsonIndented(doc));
    EXPECT_EQ(out, "{\n  \"key\ufffd\": \"" + ValidUTF8(bad) + "\"\n}\n");
}

}  // namespace
}  // namespace trovane::base
