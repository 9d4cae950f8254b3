// Where archive entries land on Windows: the rules run on every system.
#include "download/entry_path.h"

#include <gtest/gtest.h>

namespace trovane::download {
namespace {

TEST(WindowsEntryPath, KeepsNamesBelowTheDestination) {
    struct Case {
        const char* name;
        const char* want;
    } cases[] = {
        {"a.txt", "a.txt"},
        {"bin/tool.exe", "bin\\tool.exe"},
        {"bin\\tool.exe", "bin\\tool.exe"},
        {"./a/../b.txt", "b.txt"},
        {"a//b/./c", "a\\b\\c"},
        {"dir/", "dir"},
        {"./", ""},
        {"a/..", ""},
        {"console.txt", "console.txt"},
        {"com10", "com10"},
        {"a.b.", "a.b."},
    };
    for (const auto& c : cases) {
        auto got = windowsEntryPath(c.name);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

TEST(WindowsEntryPath, RefusesWhatLandsElsewhere) {
    const char* refused[] = {
        "",
        "../x.dll",
        "a/../../x.dll",
        "..\\x.dll",
        "a\\..\\..\\x.dll",
        "/etc/evil",
        "\\Windows\\evil.dll",
        "\\\\server\\share\\evil.dll",
        "\\\\?\\C:\\evil.dll",
        "C:\\Windows\\evil.dll",
        "C:evil.dll",
        "c:/evil.dll",
        "a/b.txt:stream",
        "...\\x.dll",
        ".. \\x.dll",
        "a/. ./x",
        "NUL",
        "dir/con.txt",
        "con.d/readme",
        "COM1",
        "lpt9.log",
        "aux ",
        "CONOUT$",
    };
    for (const char* name : refused)
        EXPECT_FALSE(windowsEntryPath(name)) << name;
}

}  // namespace
}  // namespace trovane::download
