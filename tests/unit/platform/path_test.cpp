/*
 * Checks how paths are normalised and how paths written by a user are expanded. Expansion replaces
 * a leading tilde and the variables and then cleans the result by the rules of the given
 * separator, so Windows paths can be tested on any host. The table tests supply their own
 * variables and home; the last test reads the host's HOME and password entry.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/platform.h"
#include "test_env.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace trovane::platform {
namespace {

// Returns no value for an absent name and an empty string for a variable set to nothing. The
// lookup owns the map it searches.
EnvLookup envOf(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

struct CleanCase {
    const char* in;
    char sep;
    const char* want;
};

// A ".." at a root is dropped, so "/../a/../../b" gives "/b", but a relative path keeps the ones
// it cannot resolve. On Windows the server and share form a root that ".." cannot climb past, and
// a drive without a slash stays relative, so "C:" becomes "C:.". Three leading backslashes name no
// server and shrink to one.
TEST(CleanPath, Table) {
    const CleanCase cases[] = {
        {"", '/', "."},
        {".", '/', "."},
        {"/", '/', "/"},
        {"a//b/./c/..", '/', "a/b"},
        {"a/b/", '/', "a/b"},
        {"/../a/../../b", '/', "/b"},
        {"../../a/..", '/', "../.."},
        {"a/../..", '/', ".."},
        {"a/b\\c", '/', "a/b\\c"},  // a backslash is a name character on POSIX
        {"C:/x/./y//z/..", '\\', "C:\\x\\y"},
        {"C:\\..\\x", '\\', "C:\\x"},
        {"C:", '\\', "C:."},
        {"c:foo/../bar", '\\', "c:bar"},
        {"a/b\\c", '\\', "a\\b\\c"},
        {"\\\\srv\\share\\..\\x", '\\', "\\\\srv\\share\\x"},
        {"//srv/share/a/./b", '\\', "\\\\srv\\share\\a\\b"},
        {"\\\\srv\\share", '\\', "\\\\srv\\share"},
        {"\\\\\\x", '\\', "\\x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanPath(c.in, c.sep), c.want) << c.in << " sep " << c.sep;
}

struct PathCase {
    const char* in;
    // No value and an empty string both mean that the home is unknown, and the tilde then stays in
    // the path.
    std::optional<std::string> home;
    char sep;
    const char* want;
};

// Only a tilde at the very start is replaced, and "~docs" means docs in the home, not the home of
// an account docs. An empty result stays empty, although CleanPath alone turns "" into ".". Double
// slashes at the front mark a share only with the Windows separator.
TEST(ExpandPath, TildeVariablesUncAndCleaning) {
    const auto env = envOf({
        {"TROVANE_DRIVERS", "\\\\server\\share"},
        {"SLASHED", "//server/share/"},
        {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
        {"V", "sub/dir"},
        {"EMPTY", ""},
    });
    const PathCase cases[] = {
        {"", "/home/u", '/', ""},
        {"~", "/home/u", '/', "/home/u"},
        {"~/a/./b/../c", "/home/u", '/', "/home/u/a/c"},
        {"~docs", "/home/u", '/', "/home/u/docs"},
        {"~/x", std::nullopt, '/', "~/x"},
        {"~/x", "", '/', "~/x"},
        {"a/~/b", "/home/u", '/', "a/~/b"},
        {"~/$V//f", "/home/u", '/', "/home/u/sub/dir/f"},
        {"%EMPTY%$EMPTY", "/home/u", '/', ""},
        {"//srv/x/../y", std::nullopt, '/', "/srv/y"},
        {"~\\Desktop", "C:\\Users\\u", '\\', "C:\\Users\\u\\Desktop"},
        {"$TROVANE_DRIVERS/hp/upd-pcl6", std::nullopt, '\\', "\\\\server\\share\\hp\\upd-pcl6"},
        {"${TROVANE_DRIVERS}\\\\hp\\.\\x\\..\\upd", std::nullopt, '\\', "\\\\server\\share\\hp\\upd"},
        {"%SLASHED%/hp", std::nullopt, '\\', "\\\\server\\share\\hp"},
        {"\\\\\\\\server\\share", std::nullopt, '\\', "\\\\server\\share"},
        {"%ProgramFiles(x86)%/Foo/../Bar", std::nullopt, '\\', "C:\\Program Files (x86)\\Bar"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExpandPathWith(c.in, env, c.home, c.sep), c.want) << c.in << " sep " << c.sep;
    }
}

#ifndef _WIN32
TEST(ExpandPath, HostHomeFromHomeThenPasswd) {
    {
        // The inner block ends this override before HOME is removed further down.
        testing::ScopedEnv home("HOME", "/home/trovane-test");
        EXPECT_EQ(ExpandPath("~/x/./y"), "/home/trovane-test/x/y");
    }
    const struct passwd* pw = getpwuid(geteuid());
    if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] == '\0') GTEST_SKIP() << "no passwd entry";
    testing::ScopedEnv home("HOME", std::nullopt);
    // The password file may hold a home that is not in clean form, so the expected value is
    // cleaned the same way.
    EXPECT_EQ(ExpandPath("~"), CleanPath(pw->pw_dir, '/'));
}
#endif

}  // namespace
}  // namespace trovane::platform
