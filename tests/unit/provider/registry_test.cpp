// The provider registry: lookup by trimmed, lower-cased name, the order of
// All() and the exact operating-system filter of ForOS().
#include <gtest/gtest.h>

#include "provider/provider.h"

namespace trovane::provider {
namespace {

// stub stands in for providers of other kinds; only its names matter here.
class stub final : public Provider {
public:
    stub(std::string name, std::vector<std::string> oses) : name_(std::move(name)), oses_(std::move(oses)) {}
    bool Available(const base::Context&, const Opts&) override { return false; }
    base::Result<Outcome> Install(const base::Context&, const catalog::Source&, const Opts&) override {
        return base::Error("not used");
    }
    std::string Label() const override { return "stub " + name_; }
    std::string Name() const override { return name_; }
    std::vector<std::string> OSes() const override { return oses_; }
    std::pair<std::string, bool> Query(const base::Context&, const catalog::Source&, const Opts&) override {
        return {"", false};
    }
    base::Result<Outcome> Uninstall(const base::Context&, const catalog::Source&, const Opts&) override {
        return base::Error("not used");
    }
    base::Result<Outcome> Update(const base::Context&, const catalog::Source&, const Opts&) override {
        return base::Error("not used");
    }

private:
    std::string name_;
    std::vector<std::string> oses_;
};

std::vector<std::string> names(const std::vector<ProviderRef>& list) {
    std::vector<std::string> out;
    for (const auto& p : list)
        out.push_back(p->Name());
    return out;
}

TEST(Registry, GetTrimsAndFoldsCase) {
    for (std::string name : {"apt", " apt", "APT", "\tApt \n"}) {
        auto p = Get(name);
        ASSERT_TRUE(p.has_value()) << '"' << name << '"';
        EXPECT_EQ((*p)->Name(), "apt");
    }
    for (std::string name : {"yum", "dnf5", "", "   ", "ap t", "apt-get"}) {
        EXPECT_FALSE(Get(name).has_value()) << '"' << name << '"';
    }
}

TEST(Registry, AptIsRegisteredForLinux) {
    auto p = Get("apt");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ((*p)->Label(), "APT (Debian/Ubuntu)");
    EXPECT_EQ((*p)->OSes(), std::vector<std::string>{"linux"});
    auto forLinux = names(ForOS("linux"));
    EXPECT_NE(std::find(forLinux.begin(), forLinux.end(), "apt"), forLinux.end());
    // One object for the whole process.
    EXPECT_EQ(Get("apt")->get(), Get(" APT")->get());
}

TEST(Registry, AllSortedAndForOSExact) {
    Register(std::make_shared<stub>("zzz-test", std::vector<std::string>{"windows", "linux"}));
    Register(std::make_shared<stub>("aaa-test", std::vector<std::string>{"windows"}));
    Register(std::make_shared<stub>("apt-test", std::vector<std::string>{"darwin"}));

    auto all = names(All());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end())) << testing::PrintToString(all);
    for (std::string want : {"aaa-test", "apt", "apt-test", "zzz-test"}) {
        EXPECT_NE(std::find(all.begin(), all.end(), want), all.end()) << want;
    }

    EXPECT_EQ(names(ForOS("windows")), (std::vector<std::string>{"aaa-test", "zzz-test"}));
    EXPECT_EQ(names(ForOS("darwin")), (std::vector<std::string>{"apt-test"}));
    EXPECT_TRUE(ForOS("Windows").empty());
    EXPECT_TRUE(ForOS("").empty());
    EXPECT_TRUE(Get("AAA-Test ").has_value());
}

}  // namespace
}  // namespace trovane::provider
