// The built-in driver entries as the reports show them: their share sources
// and spooler detection in info, and the driver provider declared for
// Windows only (so here doctor does not list it and status calls the entries
// unsupported).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "machine.h"

namespace trovane::e2e {
namespace {

TEST(DriverReports, InfoShowsShareSourcesAndDetection) {
    Machine m;
    struct Case {
        std::string app, recipe;
    } cases[] = {
        {"hp-upd-pcl6",
         "HP Universal Print Driver (PCL 6) (hp-upd-pcl6)\n"
         "  homepage:   https://www.hp.com/go/upd\n"
         "  categories: printer-driver\n"
         "  aliases:    hp-upd, hpupd\n"
         "\n  windows\n"
         "    1. driver   $TROVANE_DRIVERS/hp/upd-pcl6\n"
         "    detect: printer drivers HP Universal Printing PCL 6\n"},
        {"sharp-ud",
         "    1. driver   $TROVANE_DRIVERS/sharp/ud\n"
         "    detect: printer drivers SHARP UD3 PCL6 | SHARP UD2 PCL6\n"},
        {"paperstream-ip",
         "    1. driver   $TROVANE_DRIVERS/fujitsu/paperstream-ip\n"
         "    detect: registry PaperStream IP; paths %SystemRoot%/twain_64/*PaperStream* | "
         "%SystemRoot%/twain_32/*PaperStream*\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        auto inv = m.report({"info", c.app});
        ASSERT_EQ(inv.status, 0) << describeRun(inv);
        // No state line: the entries have no target for this system.
        const std::string& recipe = inv.out;
        EXPECT_EQ(recipe.substr(recipe.size() - std::min(recipe.size(), c.recipe.size())), c.recipe)
            << recipe;
    }
}

TEST(DriverReports, DeclaredForWindowsOnly) {
    Machine m;
    auto status = m.report({"status", "hp-upd-pcl6", "paperstream-ip"});
    EXPECT_EQ(status.status, 0) << describeRun(status);
    EXPECT_NE(status.out.find("hp-upd-pcl6"), std::string::npos) << status.out;
    for (const char* line : {"\nhp-upd-pcl6 ", "\npaperstream-ip "}) {
        const auto at = status.out.find(line);
        ASSERT_NE(at, std::string::npos) << status.out;
        const std::string row = status.out.substr(at + 1, status.out.find('\n', at + 1) - at - 1);
        EXPECT_NE(row.find("unsupported"), std::string::npos) << row;
    }
    auto doctor = m.report({"doctor"});
    EXPECT_EQ(doctor.status, 0) << describeRun(doctor);
    EXPECT_NE(doctor.out.find("\nproviders:\n"), std::string::npos) << doctor.out;
    EXPECT_EQ(doctor.out.find("  driver "), std::string::npos) << doctor.out;
}

}  // namespace
}  // namespace trovane::e2e
