/*
 * Checks how an indexed catalog answers queries: by id or alias, by profile, by loose search and
 * by platform. Each test parses YAML into a Catalog, calls reindex, which sorts the apps and
 * rebuilds the name index, and then queries it. Parsing alone leaves the index unbuilt, so reindex
 * has to come before Get. The tests share one small catalog whose names clash and differ in letter
 * case.
 */
#include <gtest/gtest.h>

#include "catalog/internal.h"
#include "fixtures.h"

namespace trovane::catalog {
namespace {

using testing::MustParse;

// File order matters for aliases: zeta's alias "alpha" comes after alpha.
const char* kLookupCatalog = R"(apps:
  - {id: alpha, name: Alpha Browser, aliases: [a1], windows: {sources: [{provider: winget, id: A}]}}
  - {id: zeta, name: Zeta, aliases: [alpha, z], linux: {sources: [{provider: apt, id: z}]}}
  - {id: beta, name: Beta Player, aliases: [shared], darwin: {sources: [{provider: cask, id: b}]}}
  - {id: gamma, name: Gamma Tool, aliases: [Shared], windows: {sources: [{provider: winget, id: G}]},
     linux: {sources: [{provider: apt, id: g}]}}
  - {id: Delta, name: Delta Player, windows: {sources: [{provider: winget, id: D}]}}
profiles:
  kit: [gamma, beta, nothing, "@kit", BETA]
  Kit: [delta]
  empty:
)";

Catalog lookupCatalog() {
    auto c = MustParse(kLookupCatalog);
    catalog::reindex(c);
    return c;
}

std::vector<std::string> ids(const std::vector<AppRef>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps)
        out.push_back(a->ID);
    return out;
}

TEST(Lookup, GetIgnoresCaseAndSurroundingSpace) {
    auto c = lookupCatalog();
    auto found = c.Get("  DELTA\t");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ((*found)->ID, "Delta");
    EXPECT_EQ((*c.Get("A1"))->ID, "alpha");
    // kit is a profile, and Get finds apps only; the @ form is understood by Resolve.
    EXPECT_FALSE(c.Get("@kit").has_value());
    EXPECT_FALSE(c.Get("").has_value());
}

TEST(Lookup, LaterAliasShadowsEarlierIdOrAlias) {
    auto c = lookupCatalog();
    EXPECT_EQ((*c.Get("alpha"))->ID, "zeta") << "zeta's alias is written after alpha's id";
    // beta and gamma both claim this alias, as shared and Shared; letter case is ignored, so they
    // clash and gamma, written later, wins.
    EXPECT_EQ((*c.Get("shared"))->ID, "gamma");
    // The other way round, the id written later wins back its name.
    auto reversed = MustParse(R"(apps:
  - {id: zeta, name: Zeta, aliases: [alpha], linux: {sources: [{provider: apt, id: z}]}}
  - {id: alpha, name: Alpha, linux: {sources: [{provider: apt, id: a}]}}
)");
    catalog::reindex(reversed);
    EXPECT_EQ((*reversed.Get("alpha"))->ID, "alpha");
}

TEST(Lookup, ReindexAgainSeesChangesAndWalksTheSortedList) {
    // A copy shares its original's index until either is indexed anew.
    auto c = lookupCatalog();
    Catalog copy = c;
    // Apps are held by pointer, so a clone is renamed; editing the beta that c points to would
    // show in c too.
    auto extra = std::make_shared<App>(*(*c.Get("beta")));
    extra->ID = "Aardvark";
    extra->Aliases = {"ZETA"};
    copy.Apps.push_back(extra);
    catalog::reindex(copy);
    EXPECT_EQ(ids(copy.Apps),
              (std::vector<std::string>{"Aardvark", "alpha", "beta", "Delta", "gamma", "zeta"}));
    EXPECT_EQ((*copy.Get("aardvark"))->ID, "Aardvark");
    EXPECT_EQ((*copy.Get("zeta"))->ID, "Aardvark") << "appended last, so walked last";
    // Indexing the copy left c with its own earlier index, which knows nothing of the added app
    // and still gives zeta its own name.
    EXPECT_FALSE(c.Get("aardvark").has_value());
    EXPECT_EQ((*c.Get("zeta"))->ID, "zeta");

    // Indexed a second time, a list whose names clash is walked in its sorted
    // order: alpha's id now comes before zeta's alias.
    auto reversed = MustParse(R"(apps:
  - {id: zeta, name: Zeta, aliases: [alpha], linux: {sources: [{provider: apt, id: z}]}}
  - {id: alpha, name: Alpha, linux: {sources: [{provider: apt, id: a}]}}
)");
    catalog::reindex(reversed);
    EXPECT_EQ((*reversed.Get("alpha"))->ID, "alpha");
    Catalog again = reversed;
    catalog::reindex(again);
    EXPECT_EQ((*again.Get("alpha"))->ID, "zeta");
    EXPECT_EQ((*reversed.Get("alpha"))->ID, "alpha");
}

TEST(Lookup, ReindexSortsByLowerCasedId) {
    auto c = lookupCatalog();
    EXPECT_EQ(ids(c.Apps), (std::vector<std::string>{"alpha", "beta", "Delta", "gamma", "zeta"}));
}

TEST(Lookup, ResolveListsEachAppOnceAtFirstMention) {
    auto c = lookupCatalog();
    // zeta comes from its alias z, and blank entries are skipped. @kit adds gamma and beta,
    // reports nothing and its member @kit, which is not expanded again, and drops BETA as a
    // repeat. GAMMA and the final zeta are already listed. @Kit is a different profile, since
    // profile names keep their case, and adds Delta.
    auto [apps, missing] =
        c.Resolve({" z ", "", "   ", "@kit", "GAMMA", "nope", "@Kit", "@missing", "nope", "zeta"});
    EXPECT_EQ(ids(apps), (std::vector<std::string>{"zeta", "gamma", "beta", "Delta"}));
    EXPECT_EQ(missing, (std::vector<std::string>{"nothing", "@kit", "nope", "@missing"}))
        << "profile members are reported as written, profiles with their @, each once";
}

TEST(Lookup, ResolveEmptyProfileAndNothing) {
    auto c = lookupCatalog();
    auto [apps, missing] = c.Resolve({"@empty"});
    EXPECT_TRUE(apps.empty());
    EXPECT_TRUE(missing.empty());
    auto [none, alsoNone] = c.Resolve({});
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(alsoNone.empty());
}

TEST(Lookup, Suggest) {
    auto c = lookupCatalog();
    EXPECT_EQ(c.Suggest("ETA"), (std::vector<std::string>{"beta", "zeta"}));
    EXPECT_EQ(c.Suggest("@player"), (std::vector<std::string>{"Delta", "beta"}))
        << "by name; ids in byte order";
    EXPECT_EQ(c.Suggest("gammas"), (std::vector<std::string>{"gamma"})) << "the query may contain the id";
    // zeta's alias z lies inside this query, yet an alias found that way gives no match.
    EXPECT_TRUE(c.Suggest("xyz").empty());

    std::string text = "apps:\n";
    for (const char* id : {"tool-f", "tool-b", "tool-e", "tool-a", "tool-d", "tool-c", "other"}) {
        text += std::string("  - {id: ") + id + ", name: N, linux: {sources: [{provider: apt, id: x}]}}\n";
    }
    auto many = MustParse(text);
    catalog::reindex(many);
    // Six ids match but at most five are returned, so tool-f is left out. An empty query matches
    // every app and is cut the same way, from other to tool-d.
    EXPECT_EQ(many.Suggest("tool"),
              (std::vector<std::string>{"tool-a", "tool-b", "tool-c", "tool-d", "tool-e"}));
    EXPECT_EQ(many.Suggest(""), (std::vector<std::string>{"other", "tool-a", "tool-b", "tool-c", "tool-d"}));
}

TEST(Lookup, ProfileNamesAndForPlatform) {
    auto c = lookupCatalog();
    // Uppercase sorts before lowercase here, unlike the app list, which is sorted by lower-cased
    // id.
    EXPECT_EQ(c.ProfileNames(), (std::vector<std::string>{"Kit", "empty", "kit"}));
    // gamma has sources for two platforms and so appears in both lists; the order is that of the
    // sorted app list.
    EXPECT_EQ(ids(c.ForPlatform("windows")), (std::vector<std::string>{"alpha", "Delta", "gamma"}));
    EXPECT_EQ(ids(c.ForPlatform("linux")), (std::vector<std::string>{"gamma", "zeta"}));
    EXPECT_EQ(ids(c.ForPlatform("darwin")), (std::vector<std::string>{"beta"}));
    EXPECT_TRUE(c.ForPlatform("plan9").empty());
}

}  // namespace
}  // namespace trovane::catalog
