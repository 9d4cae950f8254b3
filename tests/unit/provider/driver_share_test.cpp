// The driver provider over downloaded packages (a loopback server) and over
// every driver entry of the built-in catalog.
#include <gtest/gtest.h>

#include <filesystem>

#include "catalog/catalog.h"
#include "download/download.h"
#include "driver_test_support.h"
#include "support/file_server.h"
#include "unchecked_download.h"

namespace trovane::provider {
namespace {

namespace fs = std::filesystem;

std::string sha(const std::string& text) {
    download::Sha256 s;
    s.Update(text.data(), text.size());
    return s.HexDigest();
}

TEST_F(DriverTest, DownloadedPackages) {
    std::map<std::string, std::string> files = {
        {"/pkg.zip", zip(package)}, {"/only.inf", inf({"Downloaded Model"})}, {"/setup.msi", "msi"}};
    testsupport::FileServer server(files);
    // The lambda holds files and server by reference, so it must not outlive this test. The digest
    // is that of the served content, and an empty match leaves out the choice of a model.
    auto fetched = [&](const std::string& path, const std::string& match = "") {
        catalog::Source s;
        s.Provider = "driver";
        s.Extra().URL = server.URL(path);
        s.Extra().SHA256 = sha(files[path]);
        s.Extra().DriverMatch = match;
        return s;
    };
    const std::string cache = lo.opts.CacheDir;
    // The names are sorted because directory_iterator gives no fixed order. A cache folder that
    // does not exist counts as an empty one.
    auto cached = [&] {
        Strings names;
        if (fs::exists(cache))
            for (const auto& e : fs::directory_iterator(cache))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };

    auto got = install(fetched("/pkg.zip", "HP Universal Printing PS"));
    ASSERT_TRUE(got) << got.error().what();
    EXPECT_EQ(got->Message, "registered " + kPS);
    // The folder given to pnputil lies directly below the temp directory, so the zip is unpacked
    // outside the cache.
    EXPECT_EQ(fs::path(pnputilFolder()).parent_path(), fs::path(tmp));
    // The calls are cleared so that pnputilFolder reads the call of the next install and not this
    // one.
    fake.ClearCalls();

    // A downloaded INF is staged from a folder of its own, not the cache.
    got = install(fetched("/only.inf", "Downloaded"));
    ASSERT_TRUE(got) << got.error().what();
    // The match "Downloaded" is only part of the name; what gets registered is the full model name
    // from the INF.
    EXPECT_EQ(got->Message, "registered Downloaded Model");
    EXPECT_EQ(fs::path(pnputilFolder()).parent_path(), fs::path(tmp));
    EXPECT_EQ(cached(), Strings{});
    fake.ClearCalls();

    expectOutcomes({install(fetched("/setup.msi"))}, kDone);
    EXPECT_EQ(fake.Calls("msiexec"), (ArgLists{{"/i", cache + "/setup.msi", "/qn", "/norestart"}}));
    EXPECT_EQ(cached(), Strings{});

    lo.opts.KeepDownloads = true;
    got = install(fetched("/pkg.zip"));
    ASSERT_TRUE(got) << got.error().what();
    // Only the zip itself is kept. An unpacked copy in the cache would show up as a second name.
    EXPECT_EQ(cached(), Strings{"pkg.zip"});
}

// A downloaded installer (msi, or exe the package itself) that the catalog
// gives no digest for runs only when its signature holds; the share's own
// installers and every downloaded file with a digest are not asked about.
TEST_F(DriverTest, UnsignedDownloadedInstallersAreNeverRun) {
    std::map<std::string, std::string> files = {{"/scan.msi", "msi"}, {"/setup.exe", "exe"}};
    testsupport::FileServer server(files);
    // The downloads are real, but the signature check refuses whatever it is asked about, so an
    // install through judged succeeds only if no check was needed.
    UncheckedDownloads downloads({{server.URL("/scan.msi"), "msi"}, {server.URL("/setup.exe"), "exe"}},
                                 {download::Fetch, refuseAll});
    ProviderRef judged = newDriverWith({downloads.downloader});
    const std::string cache = lo.opts.CacheDir;
    // Keeping is on, so a file missing afterwards was removed because of the refusal.
    lo.opts.KeepDownloads = true;
    for (const std::string name : {"scan.msi", "setup.exe"}) {
        SCOPED_TRACE(name);
        catalog::Source s;
        s.Provider = "driver";
        s.Extra().URL = server.URL("/" + name);
        s.Extra().SilentArgs = {"/S"};
        auto got = judged->Install(ctx, s, lo.opts);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().what(), "refusing to run " + cache + "/" + name +
                                          ": it is not signed, and the catalog gives no sha256 to check it; "
                                          "add sha256 to the catalog");
        EXPECT_EQ(downloads.checked, Strings{cache + "/" + name});
        EXPECT_TRUE(fake.AllCalls().empty());
        EXPECT_FALSE(fs::exists(cache + "/" + name));
        downloads.checked.clear();
    }

    catalog::Source digested;
    digested.Provider = "driver";
    digested.Extra().URL = server.URL("/scan.msi");
    digested.Extra().SHA256 = sha("msi");
    // The share's installer has no digest at all, yet it must run with the refusing downloader,
    // and so must the download whose digest is given. The empty record at the end confirms that
    // neither was asked about.
    share.write("scanner/setup.msi", "msi");
    expectOutcomes(
        {judged->Install(ctx, digested, lo.opts), judged->Install(ctx, src("scanner/setup.msi"), lo.opts)},
        kDone);
    EXPECT_EQ(fake.Calls("msiexec"), (ArgLists{{"/i", cache + "/scan.msi", "/qn", "/norestart"},
                                               {"/i", share / "scanner/setup.msi", "/qn", "/norestart"}}));
    EXPECT_TRUE(downloads.checked.empty());
}

// Every driver entry of the built-in catalog against a share laid out as its
// comments describe: printers stage their folder and register the match,
// MSI scanners run the one installer in their folder, the other scanners
// stage their INF files.
TEST_F(DriverTest, BuiltInCatalogEntries) {
    auto cat = catalog::Embedded();
    ASSERT_TRUE(cat) << cat.error().what();
    // The loop skips entries without a driver source, so it would also pass over a catalog that
    // has none. The totals at the end prevent that, and they must be raised when a driver entry is
    // added.
    int printers = 0, msiScanners = 0, infScanners = 0;
    for (const auto& app : cat->Apps) {
        const catalog::Target* target = app->TargetFor("windows");
        // The first source decides whether an entry is looked at, and the check below then demands
        // that it is the only one.
        if (!target || target->Sources.empty() || target->Sources.front().Provider != "driver") continue;
        SCOPED_TRACE(app->ID);
        ASSERT_EQ(target->Sources.size(), 1u);
        const catalog::Source& source = target->Sources.front();
        ASSERT_TRUE(base::HasPrefix(source.URL(), "$TROVANE_DRIVERS/")) << source.URL();
        // What follows the variable is the path within the share: "$TROVANE_DRIVERS/a/b" gives
        // "a/b", and the files are laid out there.
        const std::string rel = source.URL().substr(std::string("$TROVANE_DRIVERS/").size());
        const std::string folder = share / rel;
        fake.ClearCalls();
        lo.opts.Detect = target->Detect;
        if (!source.DriverMatch().empty()) {
            ++printers;
            // The suffix makes the model longer than the catalog's match, so an exact comparison
            // would fail. The other vendor's model comes first in the INF, so taking the first one
            // would register the wrong driver.
            const std::string model = source.DriverMatch() + " (v9.9)";
            share.write(rel + "/driver/oemsetup.inf", utf16le(inf({"Another Vendor Model", model})));
            auto got = install(source);
            ASSERT_TRUE(got) << got.error().what();
            EXPECT_EQ(got->Message, "registered " + model);
            EXPECT_EQ(got->Version, model);
            EXPECT_EQ(pnputilFolder(), folder);
            EXPECT_EQ(fake.Calls("powershell"), ArgLists{psArgs(addDriver(psQuote(model)))});
            // The spooler now knows it: query and uninstall find it by the catalog's names.
            std::vector<detect::PrinterDriver> spooler = {{model, 4, ""}};
            // The lambda copies spooler, because the machine is stored in the options and must not
            // refer to a local of this block. The null reader stands for the uninstall entries,
            // which are not needed here.
            lo.opts.Machine =
                std::make_shared<detect::Machine>(detect::Machine::Readers{nullptr, [=] { return spooler; }});
            EXPECT_EQ(p->Query(ctx, source, lo.opts), found(model));
            expectOutcomes({p->Uninstall(ctx, source, lo.opts)}, kDone);
            // An empty machine replaces the snapshot, so the next entry does not find this
            // printer's driver already present.
            lo.opts.Machine = std::make_shared<detect::Machine>();
        } else if (base::EqualFold(source.Kind(), "msi")) {
            ++msiScanners;
            share.write(rel + "/Setup.msi", "msi");
            // A second file beside the msi shows that the installer is picked by its type and not
            // as the only file in the folder.
            share.write(rel + "/readme.txt", "r");
            expectOutcomes({install(source)}, kDone);
            EXPECT_EQ(fake.Calls("msiexec"), (ArgLists{{"/i", folder + "/Setup.msi", "/qn", "/norestart"}}));
            EXPECT_EQ(fake.Calls("pnputil"), ArgLists{});
        } else {
            ++infScanners;
            EXPECT_EQ(source.Kind(), "");
            share.write(rel + "/twain/scanner.inf", inf({"Scanner"}));
            auto got = install(source);
            ASSERT_TRUE(got) << got.error().what();
            EXPECT_EQ(got->Message, "staged 1 INF file(s)");
            EXPECT_EQ(pnputilFolder(), folder);
            // With no match in the catalog there is no model to register, so the INF is staged and
            // PowerShell is not started.
            EXPECT_EQ(fake.Calls("powershell"), ArgLists{});
        }
        // Checked after every entry, so temporary files left behind are reported under the app
        // that caused them.
        EXPECT_EQ(leftovers(), Strings{});
    }
    EXPECT_EQ(printers, 17);
    EXPECT_EQ(msiScanners, 8);
    EXPECT_EQ(infScanners, 3);
}

}  // namespace
}  // namespace trovane::provider
