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
    EXPECT_EQ(c->ForPlatform("darwin").size(), 34u);
    EXPECT_EQ(c->ForPlatform("linux").size(), 28u);
    EXPECT_FALSE(c->index.empty()) << "Embedded indexes its result";
}

TEST(Builtin, EveryProfileMemberResolves) {
    auto c = Embedded();
    ASSERT_TRUE(c.ok()) << c.error().message;
    for (const auto& name : c->ProfileNames()) {
        auto [apps, missing] = c->Resolve({"@" + name});
        EXPECT_TRUE(missing.empty()) << "@" << name << ": " << missing.front();
        EXPECT_EQ(apps.size(), c->Profiles.at(name).size()) << "@" << name << " names an application twice";
    }
}

// Embedded may come from records decoded while building; they must be what
// the text decodes to now.
TEST(Builtin, EmbeddedIsWhatTheTextDecodesTo) {
    auto embedded = Embedded();
    ASSERT_TRUE(embedded.ok()) << embedded.error().message;
    auto parsed = Parse(EmbeddedText(), "embedded catalog");
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    parsed->reindex();
    ASSERT_EQ(embedded->Apps.size(), parsed->Apps.size());
    for (std::size_t i = 0; i < parsed->Apps.size(); ++i) {
        EXPECT_EQ(*embedded->Apps[i], *parsed->Apps[i]) << parsed->Apps[i]->ID;
    }
    EXPECT_EQ(embedded->Profiles, parsed->Profiles);
    ASSERT_EQ(embedded->index.size(), parsed->index.size());
    for (const auto& [key, app] : parsed->index) {
        auto it = embedded->index.find(key);
        ASSERT_NE(it, embedded->index.end()) << key;
        EXPECT_EQ(it->second->ID, app->ID) << key;
    }
}

}  // namespace
}  // namespace trovane::catalog
