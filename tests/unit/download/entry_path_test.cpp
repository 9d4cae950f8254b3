// Where archive entries and links land, with POSIX and Windows rules: the
// rules run on every system.
#include "download/entry_path.h"

#include <gtest/gtest.h>

#include <map>

namespace trovane::download {
namespace {

// An accepted name comes back relative and with backslashes: "." and empty elements drop out, and
// ".." takes away the element before it, so "./a/../b.txt" becomes "b.txt". "./" and "a/.." give
// an empty path, the destination itself, which counts as success. The last four rows are near
// misses of device and short names.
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
        {"a~b.txt", "a~b.txt"},
        {"v1.2~rc", "v1.2~rc"},
    };
    for (const auto& c : cases) {
        auto got = windowsEntryPath(c.name);
        // The fatal check keeps the next line from reading a result that holds no path.
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

// One bad element refuses the whole name, wherever it stands: "con.d/readme" fails on its folder.
// Depth is counted along the way, so in "a/../../x.dll" the first ".." returns to the top and the
// second leaves it. Device names match in either case and with an extension.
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
        // Windows trims trailing dots and blanks: "a.b." is "a.b".
        "a.b.",
        "dir/a.txt ",
        "dir./x",
        // 8.3 short names may be the second name of another element.
        "PROGRA~1/evil.dll",
        "sub/LONGNA~2.TXT",
        "a<b",
        "a|b",
        "a*",
        "a?b",
        "new\nline",
        "tab\there",
    };
    // A non-fatal check, so a row that fails does not hide the rows after it.
    for (const char* name : refused)
        EXPECT_FALSE(windowsEntryPath(name)) << name;
}

// Under POSIX rules backslashes and trailing dots belong to the name. The fault tells the two
// refusals apart: Outside for leaving, absolute or empty names, Control for characters such as
// newline and 0x7f.
TEST(SplitEntryName, PosixRules) {
    struct Case {
        const char* name;
        NameFault fault;
        Components want;
    } cases[] = {
        {"a/b\\c", NameFault::None, {"a", "b\\c"}},  // a backslash is a plain character here
        {"./x/../y/", NameFault::None, {"y"}},      {"a.b.", NameFault::None, {"a.b."}},
        {"../x", NameFault::Outside, {}},           {"/x", NameFault::Outside, {}},
        {"a/../../x", NameFault::Outside, {}},      {"a\nb", NameFault::Control, {}},
        {"a\x7f", NameFault::Control, {}},          {"", NameFault::Outside, {}},
    };
    for (const auto& c : cases) {
        Components got;
        EXPECT_EQ(splitEntryName(c.name, PathRules::Posix, got), c.fault) << c.name;
        // The components are compared just for accepted names; what a refused one leaves in got is
        // not part of the test.
        if (c.fault == NameFault::None) {
            EXPECT_EQ(got, c.want) << c.name;
        }
    }
}

// The first argument is the folder holding the link. From {"lib"}, "../bin/x" climbs to the top
// and stays inside, while "../../x" climbs one step further and leaves.
TEST(LinkText, StaysInsideAsText) {
    EXPECT_TRUE(linkTextStaysInside({"lib"}, "../bin/x", PathRules::Posix));
    EXPECT_TRUE(linkTextStaysInside({}, ".", PathRules::Posix));
    EXPECT_FALSE(linkTextStaysInside({"lib"}, "../../x", PathRules::Posix));
    EXPECT_FALSE(linkTextStaysInside({}, "/etc", PathRules::Posix));
    EXPECT_FALSE(linkTextStaysInside({}, "", PathRules::Posix));
    EXPECT_FALSE(linkTextStaysInside({}, "a\nb", PathRules::Posix));
    EXPECT_FALSE(linkTextStaysInside({"a"}, "..\\..\\x", PathRules::Windows));
    EXPECT_FALSE(linkTextStaysInside({}, "C:x", PathRules::Windows));
    EXPECT_FALSE(linkTextStaysInside({}, "x:stream", PathRules::Windows));
    EXPECT_FALSE(linkTextStaysInside({}, "PROGRA~1", PathRules::Windows));
    EXPECT_TRUE(linkTextStaysInside({"a"}, "..\\b", PathRules::Windows));
}

// resolveLink over a made-up disk: links are replaced by their text and
// ".." is taken from where that leads, as the kernel does.
TEST(ResolveLink, FollowsLinksOnDisk) {
    // Keys are paths from the top, joined from their components.
    std::map<std::string, DiskNode> disk = {
        {"L", {DiskNode::Link, "."}},
        {"U1", {DiskNode::Link, "L/.."}},
        {"d", {DiskNode::Folder, std::nullopt}},
        {"d/e", {DiskNode::Folder, std::nullopt}},
        {"in", {DiskNode::Link, "d/e"}},
        {"loop", {DiskNode::Link, "loop"}},
        {"unknown", {DiskNode::Link, std::nullopt}},
    };
    // A path not in the map gives a default DiskNode, which the walk takes as a plain element;
    // "missing/.." relies on this.
    LookFn look = [&](const Components& at) {
        auto it = disk.find(joinComponents(at));
        return it == disk.end() ? DiskNode{} : it->second;
    };
    auto resolve = [&](const Components& parent, const char* text) {
        return resolveLink(parent, text, PathRules::Posix, look);
    };
    EXPECT_EQ(resolve({}, "L"), Components{});
    EXPECT_EQ(resolve({}, "L/.."), std::nullopt);  // "L/.." reads as "." but is the parent
    // U1 becomes "L/..", L is the top, and ".." from there leaves before x is reached.
    EXPECT_EQ(resolve({}, "U1/x"), std::nullopt);
    EXPECT_EQ(resolve({}, "in/../.."), Components{});  // d/e, then d, then the top
    EXPECT_EQ(resolve({}, "in/../../.."), std::nullopt);
    // ".." leads from d to the top, "in" is replaced by d/e, and f is added although it is not on
    // the disk.
    EXPECT_EQ(resolve({"d"}, "../in/f"), (Components{"d", "e", "f"}));
    EXPECT_EQ(resolve({}, "missing/.."), Components{});
    // A link to itself must end in a refusal and not in endless replacing.
    EXPECT_EQ(resolve({}, "loop"), std::nullopt);
    // With no text for the link, nobody can tell where x would land, so the result is empty.
    EXPECT_EQ(resolve({}, "unknown/x"), std::nullopt);
    EXPECT_EQ(resolve({}, "/etc"), std::nullopt);
}

}  // namespace
}  // namespace trovane::download
