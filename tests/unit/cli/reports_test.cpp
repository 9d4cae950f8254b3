// The report commands' cells, detection descriptions and JSON records.
#include "cli/reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "catalog/catalog.h"
#include "catalog/record_json.h"
#include "cli/doctor.h"

namespace trovane::cli {
namespace {

using Strings = std::vector<std::string>;

TEST(ListCells, PlatformsAndInstalledState) {
    EXPECT_EQ(shortPlatforms({"windows", "darwin", "linux"}), (Strings{"win", "mac", "linux"}));
    EXPECT_EQ(shortPlatforms({}), Strings{});

    struct Case {
        std::optional<bool> installed;
        std::string version;
        std::string cell;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, "9", "-"},
                                           {false, "", "no"},
                                           {false, "1.0", "no"},
                                           {true, "", "yes"},
                                           {true, "1.2.3", "yes 1.2.3"}}) {
        listRow row;
        row.Installed = c.installed;
        row.Version = c.version;
        EXPECT_EQ(installedCell(row), c.cell);
    }
}

TEST(RowJson, OptionalMembersAreLeftOut) {
    listRow bare{"gimp", "GIMP", {"windows"}, {}, std::nullopt, ""};
    EXPECT_EQ(base::JsonCompact(ToJson(bare)), R"({"app":"gimp","name":"GIMP","platforms":["windows"]})");
    listRow full{"vlc", "VLC", {"windows", "linux"}, {"media"}, false, "3.0"};
    EXPECT_EQ(base::JsonCompact(ToJson(full)),
              R"({"app":"vlc","name":"VLC","platforms":["windows","linux"],"categories":["media"],)"
              R"("installed":false,"version":"3.0"})");

    statusRow unsupported{"gimp", "GIMP", false, "", false};
    EXPECT_EQ(base::JsonCompact(ToJson(unsupported)),
              R"({"app":"gimp","name":"GIMP","installed":false,"supported":false})");
    statusRow present{"vlc", "VLC", true, "3.0", true};
    EXPECT_EQ(base::JsonCompact(ToJson(present)),
              R"({"app":"vlc","name":"VLC","installed":true,"version":"3.0","supported":true})");
}

TEST(DescribeDetect, ClausesInFixedOrder) {
    struct Case {
        catalog::Detect rules;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"vlc"}, {}, {}, {}}, "commands vlc"},
        {{{"code"}, {}, {"Visual Studio Code", "VS Code"}, {}},
         "registry Visual Studio Code | VS Code; commands code"},
        {{{"a", "b"}, {"/opt/x", "/usr/x"}, {"X"}, {}}, "registry X; paths /opt/x | /usr/x; commands a | b"},
        // Printer drivers would otherwise leave an empty "detect:" line.
        {{{}, {}, {}, {"HP Universal Printing PCL 6", "HP UPD"}},
         "printer drivers HP Universal Printing PCL 6 | HP UPD"},
        {{{}, {"/p"}, {}, {"Drv"}}, "paths /p; printer drivers Drv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeDetect(c.rules), c.text);
}

TEST(SourceReference, DownloadsShowTheirUrlPackagesTheirId) {
    catalog::Source direct;
    direct.Provider = "Direct";
    direct.ID = "ignored";
    direct.Extra().URL = "https://example.org/any.msi";
    direct.Extra().URLs = {{"amd64", "https://example.org/x64.msi"},
                           {"default", "https://example.org/def.msi"}};
    EXPECT_EQ(sourceReference(direct, "amd64"), "https://example.org/x64.msi");
    EXPECT_EQ(sourceReference(direct, "arm64"), "https://example.org/def.msi");
    direct.Extra().URLs.clear();
    EXPECT_EQ(sourceReference(direct, "arm64"), "https://example.org/any.msi");

    catalog::Source package;
    package.Provider = "winget";
    package.ID = "VideoLAN.VLC";
    package.Extra().URL = "https://example.org/not-shown";
    EXPECT_EQ(sourceReference(package, "amd64"), "VideoLAN.VLC");

    catalog::Source driver;
    driver.Provider = "driver";
    driver.Extra().URL = "%TROVANE_DRIVERS%/hp/upd.zip";
    EXPECT_EQ(sourceReference(driver, "amd64"), "%TROVANE_DRIVERS%/hp/upd.zip");
}

TEST(AppJson, RecordFieldNamesWithNothingOmitted) {
    catalog::App app;
    app.ID = "x";
    app.Name = "X <&>";
    catalog::Target linux;
    catalog::Source src;
    src.Provider = "apt";
    src.ID = "x";
    src.Extra().Args = {"--no-install-recommends"};
    src.Extra().URLs = {{"b", "2"}, {"a", "1"}};
    linux.Sources = {src};
    linux.Detect.Commands = {"x"};
    app.Linux = linux;

    const std::string expected =
        R"({"ID":"x","Name":"X \u003c\u0026\u003e","Description":"","Homepage":"","Categories":null,"Aliases":null,)"
        R"("Windows":null,"Darwin":null,"Linux":{"Sources":[{"Provider":"apt","ID":"x",)"
        R"("Args":["--no-install-recommends"],"Arch":null,"Repo":"","URL":"","URLs":{"a":"1","b":"2"},"Kind":"",)"
        R"("SilentArgs":null,"SHA256":"","AppName":"","Dest":"","UninstallID":"","DriverMatch":""}],)"
        R"("Detect":{"Commands":["x"],"Paths":null,"Registry":null,"PrinterDrivers":null},"Notes":""}})";
    EXPECT_EQ(base::JsonCompact(catalog::ToJson(app)), expected);

    // A target without sources keeps the member, as null.
    app.Linux->Sources.clear();
    EXPECT_EQ(catalog::ToJson(app)["Linux"]["Sources"], nullptr);
}

TEST(DoctorReport, MembersInOrderAndMapsSortedByKey) {
    doctorReport r;
    r.Version = "0.2.0";
    r.Host = "pc";
    r.OS = "linux";
    r.Arch = "amd64";
    r.Elevated = false;
    r.CanSudo = true;
    r.Dirs = {{"logs", "/l"}, {"data", "/d"}, {"cache", "/c"}};
    r.CatalogApp = 78;
    r.ForThisOS = 28;
    r.Profiles = 9;
    r.Providers = {{"snap", false}, {"apt", true}};
    EXPECT_EQ(
        base::JsonCompact(ToJson(r)),
        R"({"version":"0.2.0","host":"pc","os":"linux","arch":"amd64","elevated":false,"can_escalate":true,)"
        R"("dirs":{"cache":"/c","data":"/d","logs":"/l"},"catalog_apps":78,"catalog_apps_this_os":28,)"
        R"("profiles":9,"providers":{"apt":true,"snap":false}})");
}

}  // namespace
}  // namespace trovane::cli
