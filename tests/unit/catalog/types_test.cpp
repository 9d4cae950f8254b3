#include <gtest/gtest.h>

#include "catalog/catalog.h"

namespace trovane::catalog {
namespace {

TEST(Source, SupportsArch) {
    Source any;
    EXPECT_TRUE(any.SupportsArch("amd64"));
    EXPECT_TRUE(any.SupportsArch("riscv"));
    Source some;
    some.Extra().Arch = {"amd64", "arm64"};
    EXPECT_TRUE(some.SupportsArch("AMD64"));
    EXPECT_TRUE(some.SupportsArch("arm64"));
    EXPECT_FALSE(some.SupportsArch("386"));
    EXPECT_FALSE(some.SupportsArch(""));
}

TEST(Source, URLForFallsThroughEmptyEntries) {
    Source s;
    s.Extra().URL = "plain";
    EXPECT_EQ(s.URLFor("amd64"), "plain");
    s.Extra().URLs = {{"amd64", ""}, {"default", "fallback"}, {"arm64", "arm"}};
    EXPECT_EQ(s.URLFor("amd64"), "fallback");
    EXPECT_EQ(s.URLFor("arm64"), "arm");
    EXPECT_EQ(s.URLFor("ARM64"), "fallback") << "keys match exactly";
    s.Extra().URLs["default"] = "";
    EXPECT_EQ(s.URLFor("amd64"), "plain");
}

TEST(Detect, Empty) {
    Detect d;
    EXPECT_TRUE(d.Empty());
    d.PrinterDrivers = {"x"};
    EXPECT_FALSE(d.Empty());
}

TEST(App, TargetsAndPlatforms) {
    App a;
    EXPECT_TRUE(a.Platforms().empty());
    a.Darwin = Target{};
    a.Windows = Target{};
    a.Windows->Notes = "w";
    EXPECT_EQ(a.Platforms(), (std::vector<std::string>{"windows", "darwin"}));
    ASSERT_NE(a.TargetFor("windows"), nullptr);
    EXPECT_EQ(a.TargetFor("windows")->Notes, "w");
    EXPECT_NE(a.TargetFor("darwin"), nullptr);
    EXPECT_EQ(a.TargetFor("linux"), nullptr);
    EXPECT_EQ(a.TargetFor("Windows"), nullptr);
    EXPECT_EQ(a.TargetFor("freebsd"), nullptr);
}

TEST(App, HasCategoryIgnoresCase) {
    App a;
    a.Categories = {"printer-driver", "Ünicode"};
    EXPECT_TRUE(a.HasCategory("Printer-Driver"));
    EXPECT_TRUE(a.HasCategory("üNICODE"));
    EXPECT_FALSE(a.HasCategory("printer"));
}

}  // namespace
}  // namespace trovane::catalog
