#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/text.h"
#include "catalog/internal.h"
#include "fixtures.h"

namespace trovane::catalog {
namespace {

using testing::MustParse;
using testing::ScratchDir;

std::string app(const std::string& id, const std::string& name) {
    return "  - {id: " + id + ", name: " + name + ", linux: {sources: [{provider: apt, id: " + id + "}]}}\n";
}

std::string overlay(const std::string& id, const std::string& name) {
    return "apps:\n" + app(id, name);
}

const App& mustGet(const Catalog& c, const std::string& name) {
    static const App none;
    auto found = c.Get(name);
    EXPECT_TRUE(found.has_value()) << name;
    return found ? **found : none;
}

bool sortedByLowerID(const Catalog& c) {
    return std::is_sorted(c.Apps.begin(), c.Apps.end(), [](const AppRef& a, const AppRef& b) {
        return base::ToLower(a->ID) < base::ToLower(b->ID);
    });
}

TEST(YamlFilesIn, YamlThenYmlSortedByPath) {
    ScratchDir d;
    for (const char* name :
         {"b.yml", "a.yaml", "a.yml", "X.YAML", ".hidden.yaml", "notes.txt", "c.yml.bak"}) {
        d.write(name, "apps: []\n");
    }
    d.write("sub/deep.yaml", "apps: []\n");
    EXPECT_EQ(yamlFilesIn(d.str()),
              (std::vector<std::string>{d / ".hidden.yaml", d / "a.yaml", d / "a.yml", d / "b.yml"}));
    EXPECT_TRUE(yamlFilesIn(d / "missing").empty());
    EXPECT_TRUE(yamlFilesIn(d / "notes.txt").empty());
}

TEST(LoadFrom, MissingOverlayDirectoriesContributeNothing) {
    ScratchDir d;
    auto plain = LoadFrom({d / "nope", d / "also-nope"}, {});
    ASSERT_TRUE(plain.ok()) << plain.error().message;
    auto embedded = Embedded();
    ASSERT_TRUE(embedded.ok()) << embedded.error().message;
    EXPECT_EQ(plain->Apps.size(), embedded->Apps.size());
}

TEST(LoadFrom, LaterFilesOverrideEarlierOnes) {
    ScratchDir d;
    d.write("machine/site.yaml", overlay("zz-site", "machine") + app("zz-machine-only", "M"));
    d.write("user/site.yaml", overlay("ZZ-Site", "user"));
    d.write("cli/b.yml", overlay("zz-site", "from-b"));
    d.write("cli/a.yaml", overlay("zz-site", "from-a"));

    auto dirsOnly = LoadFrom({d / "machine", d / "user"}, {});
    ASSERT_TRUE(dirsOnly.ok()) << dirsOnly.error().message;
    EXPECT_EQ(mustGet(*dirsOnly, "zz-site").Name, "user");
    EXPECT_EQ(mustGet(*dirsOnly, "zz-site").ID, "ZZ-Site");
    EXPECT_EQ(mustGet(*dirsOnly, "zz-machine-only").Name, "M");

    auto all = LoadFrom({d / "machine", d / "user"}, {d / "cli"});
    ASSERT_TRUE(all.ok()) << all.error().message;
    EXPECT_EQ(mustGet(*all, "zz-site").Name, "from-b") << "a.yaml loads before b.yml";
    EXPECT_EQ(all->Apps.size(), dirsOnly->Apps.size());
    EXPECT_TRUE(sortedByLowerID(*all));
}

TEST(LoadFrom, OverrideOfABuiltInEntryReplacesItWhole) {
    ScratchDir d;
    auto builtin = Embedded();
    ASSERT_TRUE(builtin.ok()) << builtin.error().message;
    ASSERT_TRUE(builtin->Get("chrome").has_value());
    auto file = d.write("chrome.yaml",
                        "apps:\n  - {id: CHROME, name: Site Chrome, linux: {sources: [{provider: "
                        "snap, id: chromium}]}}\n");
    auto c = LoadFrom({}, {file});
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_EQ(c->Apps.size(), builtin->Apps.size());
    const App& chrome = mustGet(*c, "chrome");
    EXPECT_EQ(chrome.ID, "CHROME");
    EXPECT_FALSE(chrome.Windows.has_value()) << "targets are never merged field by field";
    EXPECT_FALSE(c->Get("googlechrome").has_value()) << "the built-in aliases went with the old record";
    EXPECT_TRUE(sortedByLowerID(*c));
}

TEST(Merge, ReplacesInPlaceAppendsNewThenReindexSorts) {
    auto base = MustParse("apps:\n" + app("b", "B") + app("a", "A"));
    auto other = MustParse("apps:\n" + app("A", "A2") + app("c", "C"));
    catalog::merge(base, other);
    std::vector<std::string> ids;
    for (const auto& a : base.Apps)
        ids.push_back(a->ID);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "A", "c"}));
    catalog::reindex(base);
    ids.clear();
    for (const auto& a : base.Apps)
        ids.push_back(a->ID);
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "b", "c"}));
}

TEST(LoadFrom, ProfilesAreReplacedWholeAndNamedExactly) {
    ScratchDir d;
    auto file = d.write("p.yaml", "apps: []\nprofiles:\n  standard: [vlc]\n  Standard: [git, chrome]\n");
    auto c = LoadFrom({}, {file});
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_EQ(c->Profiles.at("standard"), (std::vector<std::string>{"vlc"}));
    EXPECT_EQ(c->Profiles.at("Standard"), (std::vector<std::string>{"git", "chrome"}));
    auto names = c->ProfileNames();
    EXPECT_EQ(names.front(), "Standard") << "byte order puts capitals first";
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    auto [apps, missing] = c->Resolve({"@standard"});
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0]->ID, "vlc");
}

TEST(LoadFrom, CatalogPathsAreExpandedAndTakenWhateverTheirExtension) {
    ScratchDir d;
    d.write("site.txt", overlay("zz-expanded", "E"));
    testing::ScopedEnv env("TROVANE_CATALOG_TEST_DIR", d.str());
    auto c = LoadFrom({}, {"$TROVANE_CATALOG_TEST_DIR/./site.txt"});
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_EQ(mustGet(*c, "zz-expanded").Name, "E");
}

TEST(LoadFrom, Failures) {
    ScratchDir d;
    d.write("good.yaml", overlay("zz-good", "G"));
    d.write("bad/x.yaml", "apps:\n  - id: x\n    nam: X\n");
    d.write("empty/e.yaml", "# only a comment\n");
    std::filesystem::create_directories(d / "dirfile/x.yaml");
    d.write("dup/a.yaml", "apps:\n" + app("x", "X") + app("X", "Y"));

    struct Case {
        std::vector<std::string> paths;
        std::string want;
    };
    const Case cases[] = {
        {{d / "good.yaml", d / "missing.yaml"},
         "catalog \"" + d / "missing.yaml" + "\": stat " + d / "missing.yaml" +
             ": no such file or directory"},
        {{d / "good.yaml/inside"},
         "catalog \"" + d / "good.yaml/inside" + "\": stat " + d / "good.yaml/inside" + ": not a directory"},
        {{d / "bad"},
         d / "bad/x.yaml" + ": yaml: unmarshal errors:\n  line 3: field nam not found in type catalog.App"},
        {{d / "empty"}, d / "empty/e.yaml" + ": EOF"},
        {{d / "dirfile"},
         "catalog \"" + d / "dirfile/x.yaml" + "\": read " + d / "dirfile/x.yaml" + ": is a directory"},
        {{d / "dup"}, d / "dup/a.yaml" + ": duplicate app id \"X\""},
    };
    for (const auto& tc : cases) {
        auto c = LoadFrom({}, tc.paths);
        ASSERT_FALSE(c.ok()) << tc.want;
        EXPECT_EQ(c.error().message, tc.want);
    }
    // A bad file in an overlay directory stops the load the same way.
    auto c = LoadFrom({d / "bad"}, {d / "good.yaml"});
    ASSERT_FALSE(c.ok());
    EXPECT_THAT(c.error().message, ::testing::StartsWith(d / "bad/x.yaml: "));
}

TEST(LoadFrom, OversizedFileIsRefused) {
    ScratchDir d;
    auto big = d.write("big.yaml", "");
    std::filesystem::resize_file(big, (std::uintmax_t{64} << 20) + 1);
    auto c = LoadFrom({}, {big});
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message, "catalog \"" + big + "\": read " + big + ": file is larger than 64 MiB");
}

TEST(LoadFrom, FixtureOverlay) {
    auto c = LoadFrom({}, {std::string(TROVANE_TESTDATA) + "/catalog/site_overlay.yaml"});
    ASSERT_TRUE(c.ok()) << c.error().message;
    const App& tool = mustGet(*c, "lob-tool");
    EXPECT_EQ(tool.Name, "Line-of-business Tool");
    EXPECT_EQ(mustGet(*c, "lob").ID, "lob-tool");
    auto [apps, missing] = c->Resolve({"@site"});
    EXPECT_TRUE(missing.empty()) << missing.front();
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0]->ID, "lob-tool");
    EXPECT_EQ(apps[1]->ID, "firefox");
    EXPECT_EQ(apps[2]->ID, "7zip");
}

}  // namespace
}  // namespace trovane::catalog
