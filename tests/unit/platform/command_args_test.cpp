// The split of a Windows command line, on every system: the program's name
// is dropped by its own rules, then blanks, quotes and backslashes before
// quotes decide the arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"

namespace trovane::platform {
namespace {

TEST(SplitCommandArgs, TheRulesOfTheWindowsCommandLine) {
    using Args = std::vector<std::string>;
    const struct {
        const char* line;
        Args want;
    } cases[] = {
        {"", {}},
        {"trovane.exe", {}},
        {"trovane.exe   ", {}},
        {"trovane.exe list --json", {"list", "--json"}},
        {"trovane.exe \t list\t\t--json ", {"list", "--json"}},
        // The name ends at its closing quote, whatever follows; no escapes in it.
        {R"("C:\Program Files\trovane.exe" list)", {"list"}},
        {R"("C:\dir\"x y)", {"x", "y"}},
        {R"("unclosed name list)", {}},
        {R"(C:\a\"b" c)", {"c"}},
        // Quotes group blanks and are removed.
        {R"(t install "Google Chrome" x)", {"install", "Google Chrome", "x"}},
        {R"(t a"b c"d)", {"ab cd"}},
        {R"(t "")", {""}},
        {R"(t "" "")", {"", ""}},
        {R"(t "open)", {"open"}},
        // Backslashes are literal unless a quote follows them.
        {R"(t C:\dir\ x)", {"C:\\dir\\", "x"}},
        {R"(t "C:\dir\\" x)", {"C:\\dir\\", "x"}},
        {R"(t a\"b)", {"a\"b"}},
        {R"(t a\\\"b)", {"a\\\"b"}},
        {R"(t a\\\\"b c")", {"a\\\\b c"}},
        // Runs of quotes: every third is a literal quote.
        {R"(t """a b""")", {"\"a", "b\""}},
        {R"(t "a""b")", {"a\"b"}},
        {R"(t """")", {"\""}},
        // Text beyond ASCII passes through untouched.
        {"t \"Überall Straße\" 日本", {"Überall Straße", "日本"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandArgs(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace trovane::platform
