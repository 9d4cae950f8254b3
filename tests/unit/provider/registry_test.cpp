// The built-in providers and lists of a caller's own: lookup by trimmed,
// lower-cased name, the order of All() and the exact operating-system
// filter of ForOS().
#include <gtest/gtest.h>

#include "provider/provider.h"

namespace trovane::provider {
namespace {

// stub stands in for providers of other kinds; only its names matter here.
class stub final : public Provider {
public:
    // The name is kept exactly as given, without trimming or folding, so Name() returns what the
    // test wrote.
    stub(std::string name, std::vector<std::string> oses) : name_(std::move(name)), oses_(std::move(oses)) {}
    bool Available(const base::Context&, const Opts&) override { return false; }
    // An error rather than an empty outcome, so a test that came to run a stub would get a failed
    // result.
    base::Expected<Outcome> Install(const base::Context&, const catalog::Source&, const Opts&) override {
        return base::Error("not used");
    }
    std::string Label() const override { return "stub " + name_; }
    std::string Name() const override { return name_; }
    std::vector<std::string> OSes() const override { return oses_; }
    std::optional<std::string> Query(const base::Context&, const catalog::Source&, const Opts&) override {
        return std::nullopt;
    }
    base::Expected<Outcome> Uninstall(const base::Context&, const catalog::Source&, const Opts&) override {
        return base::Error("not used");
    }
    base::Expected<Outcome> Update(const base::Context&, const catalog::Source&, const Opts&) override {
        return base::Error("not used");
    }

private:
    std::string name_;
    std::vector<std::string> oses_;
};

// Keeps the order of the list, so comparing the result checks the order as well as the members.
std::vector<std::string> names(const std::vector<ProviderRef>& list) {
    std::vector<std::string> out;
    for (const auto& p : list)
        out.push_back(p->Name());
    return out;
}

TEST(Registry, GetTrimsAndFoldsCase) {
    for (std::string name : {"apt", " apt", "APT", "\tApt \n"}) {
        auto p = Get(name);
        // Asserted, not just expected, because the next line reads through the result and an empty
        // one must not be dereferenced.
        ASSERT_TRUE(p.has_value()) << '"' << name << '"';
        EXPECT_EQ((*p)->Name(), "apt");
    }
    EXPECT_EQ((*Get("CASK"))->Name(), "cask");
    EXPECT_EQ((*Get(" WinGet "))->Name(), "winget");
    // Catalogs write "dnf"; the programs it picks are not names of their own.
    EXPECT_EQ((*Get("Driver"))->Name(), "driver");
    // Only the ends are trimmed: "ap t" keeps its inner blank and matches nothing. A name of
    // blanks trims down to the empty string, which names no provider either.
    for (std::string name : {"yum", "dnf5", "", "   ", "ap t", "apt-get"}) {
        EXPECT_FALSE(Get(name).has_value()) << '"' << name << '"';
    }
    // One object for the whole process.
    EXPECT_EQ(Get("apt")->get(), Get(" APT")->get());
}

TEST(Registry, BuiltInProvidersWithTheirLabelsAndSystems) {
    struct Want {
        std::string name, label;
        std::vector<std::string> oses;
    };
    // In the order of All(): names compared byte by byte.
    const std::vector<Want> want = {
        {"apt", "APT (Debian/Ubuntu)", {"linux"}},
        {"brew", "Homebrew", {"darwin", "linux"}},
        {"cask", "Homebrew Cask", {"darwin"}},
        {"choco", "Chocolatey", {"windows"}},
        {"direct", "Direct vendor download", {"windows", "darwin", "linux"}},
        {"dnf", "DNF/YUM (Fedora/RHEL)", {"linux"}},
        {"driver", "Windows printer driver (pnputil)", {"windows"}},
        {"flatpak", "Flatpak", {"linux"}},
        {"pacman", "pacman (Arch)", {"linux"}},
        {"snap", "Snap", {"linux"}},
        {"winget", "Windows Package Manager (winget)", {"windows"}},
        {"zypper", "Zypper (openSUSE)", {"linux"}},
    };
    auto all = All();
    // The loop below indexes all by the length of want, so a shorter list has to stop the test
    // here. The names are printed to show which provider is absent or extra.
    ASSERT_EQ(all.size(), want.size()) << testing::PrintToString(names(all));
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Compared position by position, so a provider that is present but out of order fails too.
        EXPECT_EQ(all[i]->Name(), want[i].name);
        EXPECT_EQ(all[i]->Label(), want[i].label);
        // The order of the systems counts as well: "direct" has to answer windows, darwin, linux
        // in just that order.
        EXPECT_EQ(all[i]->OSes(), want[i].oses) << want[i].name;
    }
    // The filter keeps the order of All(). A provider appears under each system it lists, so
    // "direct" is in all three results and "brew" in two.
    EXPECT_EQ(names(ForOS("linux")), (std::vector<std::string>{"apt", "brew", "direct", "dnf", "flatpak",
                                                               "pacman", "snap", "zypper"}));
    EXPECT_EQ(names(ForOS("darwin")), (std::vector<std::string>{"brew", "cask", "direct"}));
    EXPECT_EQ(names(ForOS("windows")), (std::vector<std::string>{"choco", "direct", "driver", "winget"}));
    // System names are matched as they stand, unlike provider names: a capital letter is enough to
    // match nothing.
    EXPECT_TRUE(ForOS("Windows").empty());
}

TEST(Registry, ListsOfTheCallersOwn) {
    // The list is not in name order, so the results below show that a caller's order is kept and
    // not sorted. A built-in provider may stand beside the stubs.
    std::vector<ProviderRef> list = {
        std::make_shared<stub>("zzz-test", std::vector<std::string>{"windows", "linux"}),
        std::make_shared<stub>("aaa-test", std::vector<std::string>{"windows"}), *Get("apt")};
    // "apt" drops out here because it lists only linux; for linux it is "aaa-test" that drops out.
    EXPECT_EQ(names(ForOS(list, "windows")), (std::vector<std::string>{"zzz-test", "aaa-test"}));
    EXPECT_EQ(names(ForOS(list, "linux")), (std::vector<std::string>{"zzz-test", "apt"}));
    // An empty system name is not a wildcard: it selects nothing.
    EXPECT_TRUE(ForOS(list, "").empty());
    // Find trims and folds the wanted name just as Get does, here from " AAA-Test\t" to
    // "aaa-test".
    ASSERT_TRUE(Find(list, " AAA-Test\t").has_value());
    EXPECT_EQ((*Find(list, " AAA-Test\t"))->Name(), "aaa-test");
    // A caller's list is not topped up from the built-in one: "winget" is a built-in name, yet it
    // is not found in a list that lacks it.
    EXPECT_FALSE(Find(list, "winget").has_value());
    EXPECT_FALSE(Find({}, "apt").has_value());
    // The built-in list stays as it was.
    EXPECT_FALSE(Get("aaa-test").has_value());
}

}  // namespace
}  // namespace trovane::provider
