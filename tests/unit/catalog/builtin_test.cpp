/*
 * Checks the embedded catalog: how many applications it offers on each platform, and that its
 * profiles refer to applications it really has. Each test loads its own result through Embedded()
 * and stops at once if that fails.
 */
#include <gtest/gtest.h>

#include "catalog/catalog.h"

namespace trovane::catalog {
namespace {

TEST(Builtin, ParsesWithTheDocumentedContents) {
    auto c = Embedded();
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_EQ(c->Apps.size(), 78u);
    EXPECT_EQ(c->Profiles.size(), 9u);
    EXPECT_EQ(c->ForPlatform("windows").size(), 78u);
    // 34 macOS recipes less FileZilla's, which Homebrew no longer packages.
    EXPECT_EQ(c->ForPlatform("darwin").size(), 33u);
    EXPECT_EQ(c->ForPlatform("linux").size(), 28u);
    EXPECT_TRUE(c->Get(c->Apps.front()->ID)) << "Embedded indexes its result";
}

TEST(Builtin, EveryProfileMemberResolves) {
    auto c = Embedded();
    ASSERT_TRUE(c.ok()) << c.error().message;
    for (const auto& name : c->ProfileNames()) {
        auto [apps, missing] = c->Resolve({"@" + name});
        // The message is built only on failure, so front() is not called on an empty list.
        EXPECT_TRUE(missing.empty()) << "@" << name << ": " << missing.front();
        EXPECT_EQ(apps.size(), c->Profiles.at(name).size()) << "@" << name << " names an application twice";
    }
}

}  // namespace
}  // namespace trovane::catalog
