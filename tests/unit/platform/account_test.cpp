// Account lookups against the system's own password file.
#ifndef _WIN32
#include "platform/account.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace trovane::platform {
namespace {

// passwdEntries reads name, uid, gid and home from /etc/passwd.
std::vector<Account> passwdEntries() {
    // Takes the fields by position. A line such as root:x:0:0:root:/root:/bin/sh yields name root
    // from f[0], uid 0 from f[2], gid 0 from f[3] and home /root from f[5]. A file that cannot be
    // opened gives no lines, so the result is empty and the caller skips its test.
    std::vector<Account> out;
    std::ifstream in("/etc/passwd");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string part; std::getline(fields, part, ':');)
            f.push_back(part);
        // The size test comes first so that f[5], the home, exists. Names starting with + or - are
        // compat entries that pull in or shut out NIS accounts; their id fields may be empty, on
        // which std::stoul would throw.
        if (f.size() < 6 || f[0].empty() || f[0][0] == '+' || f[0][0] == '-') continue;
        out.push_back(Account{f[0], f[5], static_cast<std::uint32_t>(std::stoul(f[2])),
                              static_cast<std::uint32_t>(std::stoul(f[3]))});
    }
    return out;
}

TEST(Account, LookupByNameAndByIdMatchThePasswordFile) {
    auto entries = passwdEntries();
    if (entries.empty()) GTEST_SKIP() << "no /etc/passwd";
    std::size_t checked = 0;
    for (const auto& want : entries) {
        // Starts at -1 so that a 0 afterwards proves the lookup wrote it.
        int err = -1;
        auto byName = LookupAccount(want.name, &err);
        ASSERT_TRUE(byName.has_value()) << want.name;
        EXPECT_EQ(err, 0);
        EXPECT_EQ(byName->name, want.name);
        EXPECT_EQ(byName->uid, want.uid) << want.name;
        EXPECT_EQ(byName->gid, want.gid) << want.name;
        EXPECT_EQ(byName->home, want.home) << want.name;

        // Several names may share an id; the first one in the file wins.
        auto byId = LookupAccount(want.uid);
        ASSERT_TRUE(byId.has_value()) << want.uid;
        EXPECT_EQ(byId->uid, want.uid);
        // Twenty entries are enough, which bounds the test on hosts with long password files.
        if (++checked == 20) break;
    }
}

TEST(Account, MissingAccountIsNoValueAndNoError) {
    int err = -1;
    EXPECT_FALSE(LookupAccount("trovane-no-such-user", &err).has_value());
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(LookupAccount("", &err).has_value());
    EXPECT_EQ(err, 0);
    // The explicit type picks the overload by id. The number is above the signed 32-bit maximum of
    // 2147483647, so it also goes through the upper half of the id range.
    EXPECT_FALSE(LookupAccount(std::uint32_t{4000000123}, &err).has_value());
    EXPECT_EQ(err, 0);
}

TEST(Account, GroupsIncludeThePrimaryGroup) {
    auto root = LookupAccount("root");
    if (!root) GTEST_SKIP() << "no account root";
    EXPECT_THAT(AccountGroups(*root), ::testing::Contains(root->gid));
}

}  // namespace
}  // namespace trovane::platform
#endif
