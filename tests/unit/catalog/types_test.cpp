/*
 * Pins the lookup rules of the catalog's value types on objects built by hand, with no YAML
 * parsed. The lookups build on one another: a source picks a URL for an architecture, and its
 * installer kind is its own kind word when that is set, else what the name in the chosen URL says.
 * An app in turn answers which platforms it has targets for. Tests share no state: objects are
 * filled through Extra() or plain fields and then asked.
 */
#include <gtest/gtest.h>

#include "catalog/catalog.h"

namespace trovane::catalog {
namespace {

TEST(Source, SupportsArch) {
    // An empty Arch list means no restriction, so even "riscv" passes. Once the list has entries
    // one of them must match, ignoring case, and the empty string matches none.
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
    // The order is exact architecture key, then "default", then the single URL. An empty entry
    // counts as absent, so "amd64" mapped to "" moves on to "fallback".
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
    // Darwin is set before Windows, yet Platforms() lists windows first: the order is fixed, not
    // that of assignment.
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
    // Case folding reaches beyond ASCII, as "Ü" and "ü" show. The whole word must match, so
    // "printer" does not find "printer-driver".
    a.Categories = {"printer-driver", "Ünicode"};
    EXPECT_TRUE(a.HasCategory("Printer-Driver"));
    EXPECT_TRUE(a.HasCategory("üNICODE"));
    EXPECT_FALSE(a.HasCategory("printer"));
}

// The words of systems and kinds go both ways unchanged: what users and the
// JSON read is what the catalog wrote.
TEST(Words, SystemsAndKindsRoundTrip) {
    for (OS os : kOSes)
        EXPECT_EQ(ParseOS(Text(os)), os) << Text(os);
    for (std::string_view word : {"Windows", "win", "", "linux "})
        EXPECT_FALSE(ParseOS(word).has_value()) << word;
    for (std::string_view word :
         {"msi", "msu", "exe", "zip", "tar.gz", "deb", "rpm", "dmg", "pkg", "appimage", "inf"}) {
        EXPECT_NE(ParseKind(word), InstallerKind::Unknown) << word;
        EXPECT_EQ(Text(ParseKind(word)), word);
    }
    EXPECT_EQ(ParseKind("AppImage"), InstallerKind::AppImage);
    EXPECT_EQ(ParseKind("tgz"), InstallerKind::Unknown) << "a suffix, not a kind word";
    EXPECT_EQ(ParseKind("cab"), InstallerKind::Unknown);
    // The suffix is judged after the query and fragment are cut off: "a.MSI?x=1" is an Msi, while
    // "get?f=a.msi" has its suffix in the query and stays Unknown.
    struct Case {
        std::string_view name;
        InstallerKind want;
    } names[] = {{"https://h/a.MSI?x=1", InstallerKind::Msi},
                 {"setup.TGZ", InstallerKind::TarGz},
                 {"a.tar.gz#top", InstallerKind::TarGz},
                 {"App.AppImage", InstallerKind::AppImage},
                 {"https://h/get?f=a.msi", InstallerKind::Unknown},
                 {"a.gz", InstallerKind::Unknown},
                 {"", InstallerKind::Unknown}};
    for (const auto& c : names)
        EXPECT_EQ(KindOfName(c.name), c.want) << c.name;
}

TEST(Source, KindFromTheCatalogElseTheURL) {
    Source s;
    s.Extra().URLs = {{"amd64", "https://h/a.msi"}, {"default", "https://h/b.zip"}};
    EXPECT_EQ(s.KindFor("amd64"), InstallerKind::Msi);
    EXPECT_EQ(s.KindFor("arm64"), InstallerKind::Zip);
    EXPECT_EQ(s.KindText("arm64"), "zip");
    s.Extra().Kind = "EXE";
    EXPECT_EQ(s.KindFor("amd64"), InstallerKind::Exe);
    EXPECT_EQ(s.KindText("amd64"), "exe");
    // A kind word that is set beats the URL even when it is unknown: "amd64" does not go back to
    // a.msi. KindText() lowers the word, so "Cab" reads "cab".
    s.Extra().Kind = "Cab";
    EXPECT_EQ(s.KindFor("amd64"), InstallerKind::Unknown);
    EXPECT_EQ(s.KindText("amd64"), "cab") << "an unknown word is kept for the message";
    Source none;
    none.Extra().URL = "https://h/download";
    EXPECT_EQ(none.KindText("amd64"), "");
}

}  // namespace
}  // namespace trovane::catalog
