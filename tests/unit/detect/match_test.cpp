// The matching rules over given snapshots: registry names (whole words
// anywhere), spooler drivers (prefix), driver versions, PowerShell's JSON, de-duplication.
#include <gtest/gtest.h>

#include "detect/detect.h"

namespace trovane::detect {
namespace {

Entry entry(std::string name, std::string version = "", std::string publisher = "") {
    Entry e;
    e.DisplayName = std::move(name);
    e.DisplayVersion = std::move(version);
    e.Publisher = std::move(publisher);
    return e;
}

PrinterDriver driver(std::string name, std::int64_t major = 0) {
    PrinterDriver d;
    d.Name = std::move(name);
    d.MajorVersion = major;
    return d;
}

TEST(FindRegistryIn, MatchesTrimmedNamesAnywhereWithoutCase) {
    const std::vector<Entry> snapshot = {entry("Mozilla Firefox (x64 en-US)", "121.0"),
                                         entry("Google Chrome", "120.0.6099.110"), entry("ÉDITEUR Pro", "2")};
    struct Case {
        std::vector<std::string> names;
        std::string want;  // empty: no match
    } cases[] = {
        {{"Chrome"}, "Google Chrome"},
        {{"  GOOGLE chrome "}, "Google Chrome"},
        {{"google"}, "Google Chrome"},  // a prefix counts as containing
        {{"éditeur"}, "ÉDITEUR Pro"},   // lower-casing is not ASCII only
        {{""}, ""},
        {{"   "}, ""},
        {{"", " ", "firefox"}, "Mozilla Firefox (x64 en-US)"},  // blanks are skipped, not fatal
        {{"Chromium"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        auto got = findRegistryIn(snapshot, c.names);
        if (c.want.empty()) {
            EXPECT_FALSE(got.has_value())
                << testing::PrintToString(c.names) << " matched " << got->DisplayName;
        } else {
            ASSERT_TRUE(got.has_value()) << testing::PrintToString(c.names);
            EXPECT_EQ(got->DisplayName, c.want);
        }
    }
}

TEST(FindRegistryIn, MatchesNeitherBeginningNorEndingInsideAWord) {
    struct Case {
        std::string rule, name;
        bool match;
    } cases[] = {
        {"Git", "Git", true},
        {"Git", "Logitech Options", false},
        {"Git", "GitHub Desktop", false},
        {"Git", "GitKraken", false},
        {"Git", "TortoiseGit 2.15.0.0 (64 bit)", false},
        {"Git", "Logitech Git Tools", true},  // a later occurrence stands on its own
        {"Everything", "EverythingToolbar", false},
        {"Everything", "Everything 1.4.1.1026 (x64)", true},
        {"canon dr", "CANON DR-C225 Driver", true},
        {"Canon DR", "Canon Driver Information Assist Service", false},
        {"HWiNFO", "HWiNFO64 Version 8.10", false},
        // An end that is not a letter or digit is not checked: a rule may
        // stop inside a version or begin at punctuation.
        {"Python 3.14.", "Python 3.14.2 (64-bit)", true},
        {"Python 3.1", "Python 3.14.2 (64-bit)", false},
        {"(x64)", "Runtime(x64)", true},
        {"- 8.", "Desktop Runtime - 8.0.11 (x64)", true},
        // Letters and digits beyond ASCII are inside a word too.
        {"dit", "Édit Pro", false},
        {"caf", "Café Tools", false},
        {"ソフト", "ソフトウェア", false},
        {"ソフト", "ソフト 2", true},
        {"Foo", "Foo™ Suite", true},
        {"Foo", "«Foo»", true},
        {"Foo", "Foo\xff", true},  // an invalid byte is no letter
    };
    for (const auto& c : cases) {
        auto got = findRegistryIn({entry(c.name)}, {c.rule});
        EXPECT_EQ(got.has_value(), c.match) << "rule \"" << c.rule << "\" on \"" << c.name << "\"";
    }
}

TEST(FindRegistryIn, NamesAreTheOuterLoop) {
    // Within one name the snapshot order decides.
    auto got =
        findRegistryIn({entry("CANON DR-C225 Driver"), entry("Canon DR Scan")}, {"Canon DR", "CANON DR"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->DisplayName, "CANON DR-C225 Driver");

    // An earlier name wins over a later name that matches an earlier entry.
    got = findRegistryIn({entry("Acme Driver"), entry("Acme Scan")}, {"scan", "driver"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->DisplayName, "Acme Scan");
}

TEST(FindPrinterDriverIn, MatchesPrefixOnly) {
    const std::vector<PrinterDriver> snapshot = {driver("Microsoft Print To PDF", 4),
                                                 driver("HP Universal Printing PCL 6 (v7.1.0)", 3),
                                                 driver("ZDesigner ZD420-203dpi ZPL", 4)};
    struct Case {
        std::vector<std::string> names;
        std::string want;
    } cases[] = {
        {{"HP Universal Printing PCL 6"}, "HP Universal Printing PCL 6 (v7.1.0)"},
        {{" hp universal printing "}, "HP Universal Printing PCL 6 (v7.1.0)"},
        {{"PCL 6"}, ""},  // found inside the name, not at its start
        {{"Printing"}, ""},
        {{""}, ""},
        {{"PCL 6", "microsoft"}, "Microsoft Print To PDF"},
        // A driver rule names a family by its leading part, so it may end
        // inside a word of the spooler's name.
        {{"ZDesigner ZD4"}, "ZDesigner ZD420-203dpi ZPL"},
    };
    for (const auto& c : cases) {
        auto got = findPrinterDriverIn(snapshot, c.names);
        if (c.want.empty()) {
            EXPECT_FALSE(got.has_value()) << testing::PrintToString(c.names);
        } else {
            ASSERT_TRUE(got.has_value()) << testing::PrintToString(c.names);
            EXPECT_EQ(got->Name, c.want);
        }
    }
}

TEST(DriverVersion, ParenthesesThenMajorVersion) {
    struct Case {
        std::string name;
        std::int64_t major;
        std::string want;
    } cases[] = {
        {"HP Universal Printing PCL 6 (v7.1.0)", 3, "v7.1.0"},
        {"Foo (a) (b)", 0, "b"},
        {"Foo (x", 3, "v3"},
        {"Foo ) (", 0, ""},
        {"Foo ()", 4, "v4"},
        {"Foo (  )", 0, ""},
        {"Foo ( 1.2 )", 9, "1.2"},
        {"Foo (a) x)", 0, "a) x"},  // the last ")" closes the last "("
        {"Plain", 1, "v1"},
        {"Plain", -2, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(driverVersion(driver(c.name, c.major)), c.want) << c.name << " / " << c.major;
    }
}

TEST(ParsePrinterDrivers, ArrayWithUnknownKeysAndNulls) {
    auto got = parsePrinterDrivers(
        "  [{\"Name\":\"HP Universal Printing PCL 6 (v7.1.0)\",\"MajorVersion\":3,\"Manufacturer\":\"HP\","
        "\"PrinterEnvironment\":\"Windows x64\"},"
        "{\"Name\":\"Canon Generic Plus UFR II\",\"MajorVersion\":null},"
        "{\"Name\":\"Microsoft XPS Document Writer v4\"},"
        "42,"
        "{\"Name\":7,\"MajorVersion\":\"4\",\"Manufacturer\":null}]\r\n");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].Name, "HP Universal Printing PCL 6 (v7.1.0)");
    EXPECT_EQ(got[0].MajorVersion, 3);
    EXPECT_EQ(got[0].Manufacturer, "HP");
    EXPECT_EQ(got[1].Name, "Canon Generic Plus UFR II");
    EXPECT_EQ(got[1].MajorVersion, 0);
    EXPECT_EQ(got[2].MajorVersion, 0);
    // Members of the wrong type read as empty instead of losing the list.
    EXPECT_EQ(got[3].Name, "");
    EXPECT_EQ(got[3].MajorVersion, 0);
}

TEST(ParsePrinterDrivers, LoneObjectIsOneDriver) {
    auto got = parsePrinterDrivers("{\"Name\":\"Xerox Global Print Driver PS\",\"MajorVersion\":4}\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Name, "Xerox Global Print Driver PS");
    EXPECT_EQ(driverVersion(got[0]), "v4");
}

TEST(ParsePrinterDrivers, ByteOrderMarkBeforeTheDocument) {
    // PowerShell on a UTF-8 console writes a mark first; a lone object behind
    // it is still the one driver, as a list behind it is still the list.
    for (std::string text : {"\xEF\xBB\xBF{\"Name\":\"Kyocera\",\"MajorVersion\":3}\r\n",
                             "\xEF\xBB\xBF [{\"Name\":\"Kyocera\",\"MajorVersion\":3}]"}) {
        auto got = parsePrinterDrivers(text);
        ASSERT_EQ(got.size(), 1u) << text;
        EXPECT_EQ(got[0].Name, "Kyocera");
        EXPECT_EQ(got[0].MajorVersion, 3);
    }
    EXPECT_TRUE(parsePrinterDrivers("\xEF\xBB\xBF").empty());
}

TEST(ParsePrinterDrivers, BadTextGivesNone) {
    for (std::string text :
         {"", "   \n", "[{\"Name\":\"cut", "{\"Name\":", "Get-PrinterDriver : access denied", "null", "42",
          "\"x\"", "[1,2", "{} trailing"}) {
        EXPECT_TRUE(parsePrinterDrivers(text).empty()) << text;
    }
}

TEST(ParsePrinterDrivers, InvalidUtf8DoesNotLoseTheList) {
    auto got = parsePrinterDrivers("[{\"Name\":\"Brother \xe9 Series\"},{\"Name\":\"Kyocera\"}]");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].Name, "Kyocera");
}

TEST(DedupEntries, KeepsFirstOfEachNameAndVersion) {
    auto got =
        dedupEntries({entry("7-Zip", "23.01", "64-bit view"), entry("7-Zip", "23.01", "32-bit view"),
                      entry("7-Zip", "22.00"), entry("7-zip", "23.01"), entry("7-Zip", "23.01", "user")});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Publisher, "64-bit view");
    EXPECT_EQ(got[1].DisplayVersion, "22.00");
    EXPECT_EQ(got[2].DisplayName, "7-zip");  // exact, case-sensitive key
    // The NUL between the two halves keeps "ab"+"c" apart from "a"+"bc".
    EXPECT_EQ(dedupEntries({entry("ab", "c"), entry("a", "bc")}).size(), 2u);
}

}  // namespace
}  // namespace trovane::detect
