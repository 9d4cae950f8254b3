/*
 * Checks wildcard matching at three levels: one name against one pattern, whether a pattern is
 * well formed, and whether a path with wildcards exists on disk. The first two are plain tables
 * without files. The disk tests share a small tree built afresh for each test and put the same
 * question to PathExists and to GlobExists, the portable walker, which takes its separator and
 * case folding as arguments. A malformed class counts as no match at all three levels. Some tests
 * change the environment or the current folder, which belong to the whole process, and undo that
 * before they end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "test_env.h"

namespace trovane::platform {
namespace {

using testing::TempDir;

// slashed gives a scratch path to the '/' walker, where a backslash escapes
// (Windows takes '/' as a separator too).
std::string slashed(std::string path) {
#ifdef _WIN32
    for (auto& c : path)
        if (c == '\\') c = '/';
#endif
    return path;
}

// With escapes on, a backslash makes the next character plain; with it off, the backslash is a
// character like any other. With fold on, case is ignored, in classes as well.
struct MatchCase {
    const char* pattern;
    const char* name;
    bool escapes;
    bool fold;
    bool want;
};

TEST(WildcardMatch, Table) {
    const MatchCase cases[] = {
        {"*", "", true, false, true},
        {"*", ".hidden", true, false, true},
        {"?", "", true, false, false},
        {"?", "é", true, false, true},  // one character, two bytes
        {"??", "é", true, false, false},
        {"hp*.ds", "hpscan.ds", true, false, true},
        {"hp*.ds", "hpscan.dsx", true, false, false},
        {"*a*b", "xxaxxb", true, false, true},
        {"*a*b", "xxaxxbc", true, false, false},
        {"a*b*c", "abbbc", true, false, true},
        {"[a-c]x", "bx", true, false, true},
        {"[!a-c]x", "bx", true, false, false},
        {"[^a-c]x", "dx", true, false, true},
        {"[]]", "]", true, false, true},
        {"[!]]", "a", true, false, true},
        {"[a-]", "-", true, false, true},
        {"[é]", "é", true, false, true},
        {"a\\*", "a*", true, false, true},
        {"a\\*", "ab", true, false, false},
        {"[", "[", true, false, false},  // malformed: matches nothing
        {"a\\", "a\\", true, false, false},
        {"a\\", "a\\", false, false, true},  // no escapes: a plain character
        {"HP*.DS", "hpscan.ds", false, true, true},
        {"HP*.DS", "hpscan.ds", false, false, false},
        {"[A-C]*", "box", false, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WildcardMatch(c.pattern, c.name, c.escapes, c.fold), c.want)
            << c.pattern << " vs " << c.name << " escapes=" << c.escapes << " fold=" << c.fold;
    }
}

// A separator ends the element and with it any class still open, so "[b/c]" is read as an unclosed
// "[b". The flag also picks the separator: with false it is the backslash. In "[]]" the first
// bracket is a member and the second one closes.
TEST(WildcardValid, ClassesMustCloseWithinAnElement) {
    EXPECT_TRUE(WildcardValid("/a/[bc]/*", true));
    EXPECT_FALSE(WildcardValid("/a/[b/c]", true));
    EXPECT_FALSE(WildcardValid("/a/x[", true));
    EXPECT_FALSE(WildcardValid("C:\\a[\\b]", false));
    EXPECT_TRUE(WildcardValid("C:\\a\\[]]\\b", false));
}

// Both matchers (the host's PathExists and the portable walker used on
// Windows) must agree on the same tree.
class PathExistsTree : public ::testing::Test {
protected:
    // "hidden" holds a dot file and nothing else, "empty" holds nothing, and "x[" is a real file
    // whose name is a malformed pattern.
    void SetUp() override {
        tmp.touch("windows/twain_64/hpscan.ds");
        tmp.touch("windows/twain_64/Canon/driver.ds");
        tmp.touch("hidden/.only");
        tmp.touch("odd/x[");
        std::filesystem::create_directories(tmp / "empty");
    }
    TempDir tmp;
};

TEST_F(PathExistsTree, LiteralAndWildcardPaths) {
    const struct {
        std::string rel;
        bool want;
    } cases[] = {
        {"windows/twain_64/hpscan.ds", true},
        {"windows/twain_64", true},
        {"windows/twain_64/missing.ds", false},
        {"windows/twain_64/hp*", true},
        {"windows/twain_64/*.ds", true},
        {"windows/twain_64/*.dll", false},
        {"windows/*/hpscan.ds", true},
        {"windows/*/*/driver.ds", true},
        {"*/twain_64/Canon", true},
        {"windows/twain_6?/hp[a-z]can.ds", true},
        {"windows/twain_64/[!h]*.ds", false},
        {"hidden/*", true},
        {"empty/*", false},
        {"odd/x[", false},  // a malformed pattern is a missing path
        {"missing/*", false},
    };
    // Paths with "*", "?" or "[" go through both matchers, plain ones through PathExists alone.
    // "odd/x[" counts as a pattern, so both must say no although the file is there. "[!h]*.ds"
    // finds nothing because the one .ds file in that folder begins with "h".
    for (const auto& c : cases) {
        const std::string p = tmp / c.rel;
        EXPECT_EQ(PathExists(p), c.want) << "PathExists " << c.rel;
        const bool hasMeta = c.rel.find_first_of("*?[") != std::string::npos;
        if (hasMeta) {
            EXPECT_EQ(GlobExists(slashed(p), '/', false), c.want) << "GlobExists " << c.rel;
        }
    }
}

TEST_F(PathExistsTree, ExpandsVariablesAndRejectsEmpty) {
    {
        // The inner block ends the variable's life, so the same name is unset further down and the
        // path there expands to nothing.
        testing::ScopedEnv root("TROVANE_TEST_ROOT", tmp.path().string());
        EXPECT_TRUE(PathExists("$TROVANE_TEST_ROOT/windows/twain_64/hp*.ds"));
        EXPECT_TRUE(PathExists("%TROVANE_TEST_ROOT%/windows/./twain_64/../twain_64/hpscan.ds"));
    }
    EXPECT_FALSE(PathExists("%TROVANE_TEST_ROOT%"));
    EXPECT_FALSE(PathExists(""));
}

TEST_F(PathExistsTree, PortableWalkerFoldsCaseAndTakesRelativePatterns) {
    // Literal elements are left to the file system (case-blind on Windows).
    EXPECT_TRUE(GlobExists(slashed(tmp / "windows/twain_64/HP*.DS"), '/', true));
    // "TWAIN_6?" is an element in the middle of the path, so folding has to work while walking
    // folders and not just on the last name.
    EXPECT_TRUE(GlobExists(slashed(tmp / "windows/TWAIN_6?/*.ds"), '/', true));
    EXPECT_FALSE(GlobExists(slashed(tmp / "windows/twain_64/HP*.DS"), '/', false));
    // The checks in between are EXPECT, so the old folder is restored even when one fails. It must
    // be back before the scratch folder is removed, as Windows does not delete a process's current
    // folder.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    EXPECT_TRUE(GlobExists("windows/*/hpscan.ds", '/', false));
    EXPECT_FALSE(GlobExists("windows/*/nothing", '/', false));
    std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace trovane::platform
