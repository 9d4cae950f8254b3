// The guard's checks and run-request decoding, over tables of real inputs.
#include <gtest/gtest.h>

#include "ui/ui.h"

namespace trovane::ui {
namespace {

// Runs the web interface's request checks as plain functions: whether a Host names this machine,
// whether an Origin is the page's own, whether a token matches, and how a run request's JSON body
// becomes an action and a list of apps. Tables pair each input with its verdict, and many rows are
// near misses that a looser comparison would accept. The decoder is also tried at its nesting
// bound and with brackets inside strings.
TEST(IsLoopbackHost, Table) {
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"localhost:8080", true},
        {"localhost", true},
        {"127.0.0.1:8080", true},
        {"127.5.5.5:1", true},
        {"[::1]:8080", true},
        {"::1", true},
        {"[::ffff:127.0.0.1]:80", true},
        {"LOCALHOST:8080", false},
        {"[::1]", false},
        {"2130706433:80", false},
        {"0x7f.1:80", false},
        {"127.1:80", false},
        {"0177.0.0.1:80", false},
        {"example.com:80", false},
        {"myhost", false},
        {"10.0.0.1:80", false},
        {"128.0.0.1:80", false},
        {"[::2]:80", false},
        {"", false},
        {"localhost.:80", false},
        {"127.0.0.1.nip.io:80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(OriginAllowed, OnlyThePagesOwnOrigin) {
    const struct {
        const char* origin;
        const char* host;
        bool allowed;
    } cases[] = {
        {"", "127.0.0.1:8080", true},
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"http://127.0.0.1:8080", "localhost:8080", false},
        {"http://evil.example127.0.0.1:8080", "127.0.0.1:8080", false},
        {"http://evil.127.0.0.1:8080", "127.0.0.1:8080", false},
        {"https://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"127.0.0.1:8080", "127.0.0.1:8080", false},
        {"null", "127.0.0.1:8080", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(originAllowed(c.origin, c.host), c.allowed) << c.origin << " " << c.host;
}

// A token that is only the beginning of the right one fails, as does one that differs in case.
TEST(TokenEqual, ExactBytesOnly) {
    EXPECT_TRUE(tokenEqual("abc123", "abc123"));
    EXPECT_FALSE(tokenEqual("abc124", "abc123"));
    EXPECT_FALSE(tokenEqual("abc12", "abc123"));
    EXPECT_FALSE(tokenEqual("", "abc123"));
    EXPECT_FALSE(tokenEqual("ABC123", "abc123"));
}

TEST(DecodeRunRequest, Table) {
    // Missing and null fields both decode to empty values, and unknown keys are ignored. A wrong
    // type is an error that names the field, even for one bad element in a list. The byte 0xff is
    // not valid UTF-8, so that body fails in parsing.
    const struct {
        const char* body;
        const char* action;
        std::vector<std::string> apps;
        const char* error;  // empty: decodes
    } cases[] = {
        {R"({"action":"install","apps":["a","@p"]})", "install", {"a", "@p"}, ""},
        {R"({"apps":["a"],"action":"update","extra":{"x":1}})", "update", {"a"}, ""},
        {"{}", "", {}, ""},
        {"null", "", {}, ""},
        {R"({"action":null,"apps":null})", "", {}, ""},
        {"", "", {}, "parse error"},
        {"{", "", {}, "parse error"},
        {"[1]", "", {}, "cannot decode array into a run request"},
        {R"({"action":1})", "", {}, "action: cannot decode number into a string"},
        {R"({"apps":"a"})", "", {}, "apps: cannot decode string into a list of strings"},
        {R"({"apps":["a",2]})", "", {}, "apps: cannot decode number into a string"},
        {"{\"apps\":[\"\xff\"]}", "", {}, "parse error"},
    };
    for (const auto& c : cases) {
        auto got = decodeRunRequest(c.body);
        if (std::string(c.error).empty()) {
            ASSERT_TRUE(got.ok()) << c.body << ": " << got.error().message;
            EXPECT_EQ(got->Action, c.action) << c.body;
            EXPECT_EQ(got->Apps, c.apps) << c.body;
        } else {
            ASSERT_FALSE(got.ok()) << c.body;
            // The table holds just the telling part of the message, so a substring is enough.
            EXPECT_NE(got.error().message.find(c.error), std::string::npos)
                << c.body << ": " << got.error().message;
            // The JSON library's own exception prefix must not reach the message.
            EXPECT_EQ(got.error().message.find("[json.exception"), std::string::npos) << got.error().message;
        }
    }
}

TEST(DecodeRunRequest, NestingBound) {
    // One object around depth - 1 arrays: depth levels in all.
    const auto nested = [](int depth) {
        // For depth 3 this gives {"x":[[]],"action":"install"}: the object and two arrays.
        return R"({"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
               R"(,"action":"install"})";
    };
    auto within = decodeRunRequest(nested(kMaxRunNesting));
    ASSERT_TRUE(within.ok()) << within.error().message;
    EXPECT_EQ(within->Action, "install");
    // One level past the bound and a very deep body must give the same error.
    for (const int depth : {kMaxRunNesting + 1, 100000}) {
        auto deep = decodeRunRequest(nested(depth));
        ASSERT_FALSE(deep.ok()) << depth;
        EXPECT_EQ(deep.error().message, "json nested deeper than 64 levels");
    }
    // Brackets inside strings, escaped quotes among them, are text.
    const std::string quoted = R"({"action":")" + std::string(1000, '[') + R"(\"[{","apps":["a\\",")" +
                               std::string(1000, '{') + R"("]})";
    // Depth counting has to follow string ends exactly. In "a\\" the second backslash is itself
    // escaped, so the quote after it closes the string; taking that quote as escaped would put the
    // 1000 braces that follow outside a string and exceed the bound.
    auto text = decodeRunRequest(quoted);
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(text->Apps, (std::vector<std::string>{"a\\", std::string(1000, '{')}));
}

}  // namespace
}  // namespace trovane::ui
