// Elevated, overlays of the machine folders are read on Windows only from
// files that SYSTEM, Administrators or TrustedInstaller own and nobody else
// may change, judged by their security descriptors.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.h"
#include "catalog/internal.h"
#include "fixtures.h"
#include "platform/system.h"
#include "support/descriptors_windows.h"

namespace trovane::catalog {
namespace {

using testing::ScratchDir;

std::string overlay(const std::string& id) {
    return "apps:\n  - {id: " + id + ", name: " + id + ", windows: {sources: [{provider: winget, id: " + id +
           "}]}}\n";
}

// quoted: a path as messages quote it (Go-style, backslashes escaped).
std::string quoted(const std::string& path) {
    return base::Quote(path);
}

// What Wine shows too: every file there is the account's own, and one of
// the account's own is not taken as the machine's.
TEST(LoadWithWindows, ElevatedSkipsAnOverlayOfTheAccountItself) {
    ScratchDir d;
    const std::string own = d.write("machine\\own.yaml", overlay("zz-own"));
    ASSERT_EQ(testsupport::SetDescriptor(own, L"O:SELFD:P(A;;FA;;;SY)(A;;FA;;;SELF)(A;;0x1200a9;;;WD)"), 0u);
    std::filesystem::create_directories(d.path() / "folder" / "x.yaml");

    std::vector<std::string> warnings;
    LoadOptions options;
    options.MachineDirs = {d / "machine"};
    options.Privileged = true;
    options.Warnings = &warnings;
    auto c = LoadWith(options, {});
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_FALSE(c->Get("zz-own").has_value());
    EXPECT_EQ(warnings, (std::vector<std::string>{"catalog " + quoted(own) + ": skipped: owned by " +
                                                  platform::Narrow(testsupport::SelfSid()) +
                                                  ", not SYSTEM or Administrators"}));

    // Named on the command line, it is the caller's choice.
    warnings.clear();
    auto given = LoadWith(options, {own});
    ASSERT_TRUE(given.ok()) << given.error().message;
    EXPECT_TRUE(given->Get("zz-own").has_value());

    // Not elevated, it is read.
    warnings.clear();
    options.Privileged = false;
    auto plain = LoadWith(options, {});
    ASSERT_TRUE(plain.ok()) << plain.error().message;
    EXPECT_TRUE(plain->Get("zz-own").has_value());
    EXPECT_TRUE(warnings.empty());

    // A folder by an overlay's name is refused as before, trusted or not.
    for (bool privileged : {false, true}) {
        options.MachineDirs = {d / "folder"};
        options.Privileged = privileged;
        auto folder = LoadWith(options, {});
        ASSERT_FALSE(folder.ok());
        EXPECT_EQ(folder.error().message, "catalog " + quoted(d / "folder\\x.yaml") + ": read " +
                                              d / "folder\\x.yaml" + ": is a directory");
    }
}

// The folder is judged as the log's is, through its access list: where
// others may remove or replace entries, no overlay of it is read, whoever
// owns the file (what Wine keeps too: a list that lets everyone write).
TEST(LoadWithWindows, ElevatedSkipsOverlaysOfAFolderOthersMayChange) {
    ScratchDir d;
    const std::string open = d.write("open\\site.yaml", overlay("zz-open"));
    const std::string closed = d.write("closed\\site.yaml", overlay("zz-closed"));
    ASSERT_EQ(testsupport::SetDescriptor(d / "open",
                                         L"O:SELFD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;SELF)(A;OICI;FA;;;WD)"),
              0u);
    ASSERT_EQ(testsupport::SetDescriptor(
                  d / "closed", L"O:SELFD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;SELF)(A;OICI;0x1200a9;;;WD)"),
              0u);
    ASSERT_EQ(testsupport::SetDescriptor(closed, L"O:SELFD:P(A;;FA;;;SY)(A;;FA;;;SELF)(A;;0x1200a9;;;WD)"),
              0u);

    std::vector<std::string> warnings;
    LoadOptions options;
    options.MachineDirs = {d / "open", d / "closed"};
    options.Privileged = true;
    options.Warnings = &warnings;
    auto c = LoadWith(options, {});
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_FALSE(c->Get("zz-open").has_value());
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0],
              "catalog " + quoted(open) + ": skipped: the folder " + d / "open" + " is writable by others");
    // The closed folder's file is judged on its own.
    EXPECT_EQ(warnings[1], "catalog " + quoted(closed) + ": skipped: owned by " +
                               platform::Narrow(testsupport::SelfSid()) + ", not SYSTEM or Administrators");
}

TEST(LoadWithWindows, ElevatedReadsOnlyOverlaysOthersCannotChange) {
    ScratchDir d;
    if (auto why = testsupport::DescriptorsNotKept(d.str())) GTEST_SKIP() << *why;
    struct Case {
        const char* name;
        const wchar_t* sddl;
        std::string skipped;  // the reason given, or empty for a file that is read
    } cases[] = {
        {"a-admins", L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", ""},
        {"b-system", L"O:SYD:P(A;;FA;;;SY)(A;;FR;;;WD)", ""},
        {"c-own", L"O:SELFD:P(A;;FA;;;SY)(A;;FA;;;BA)",
         "owned by " + platform::Narrow(testsupport::SelfSid()) + ", not SYSTEM or Administrators"},
        {"d-users-write", L"O:BAD:P(A;;FA;;;SY)(A;;FRFW;;;BU)", "writable by others"},
        {"e-everyone-all", L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;WD)", "writable by others"},
        {"f-null-list", L"O:BAD:NO_ACCESS_CONTROL", "writable by others"},
        {"g-users-delete", L"O:BAD:P(A;;FA;;;SY)(A;;0x1200a9;;;BU)(A;;SD;;;BU)", "writable by others"},
    };
    std::vector<std::string> want;
    for (const auto& c : cases) {
        const std::string path = d.write(std::string("machine\\") + c.name + ".yaml", overlay(c.name));
        ASSERT_EQ(testsupport::SetDescriptor(path, c.sddl), 0u) << c.name;
        if (!c.skipped.empty()) want.push_back("catalog " + quoted(path) + ": skipped: " + c.skipped);
    }
    const std::string user = d.write("user\\h-user.yaml", overlay("h-user"));
    want.insert(want.begin(),
                "catalog " + quoted(user) + ": skipped: overlays in a user's folder are not read as root");

    std::vector<std::string> warnings;
    LoadOptions options;
    options.MachineDirs = {d / "machine"};
    options.UserDirs = {d / "user"};
    options.Privileged = true;
    options.Warnings = &warnings;
    auto c = LoadWith(options, {});
    ASSERT_TRUE(c.ok()) << c.error().message;
    for (const auto& tc : cases)
        EXPECT_EQ(c->Get(tc.name).has_value(), tc.skipped.empty()) << tc.name;
    EXPECT_FALSE(c->Get("h-user").has_value());
    EXPECT_EQ(warnings, want);
}

}  // namespace
}  // namespace trovane::catalog
