// Downloaded installers without a catalog digest before the real
// WinVerifyTrust: a program that carries no signature (the fake tool as the
// vendor's setup) is never run, whichever provider and kind fetched it, and
// does not stay in the cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_env.h"
#include "provider/direct.h"
#include "provider/driver.h"
#include "support/file_server.h"
#include "support/scratch.h"
#include "unchecked_download.h"

namespace trovane::provider {
namespace {

namespace fs = std::filesystem;

std::string unsignedProgram() {
    // Binary mode matters on Windows, where text mode would change line ends and the served bytes
    // would no longer be the program's.
    std::ifstream in(fakes::FakeEnv::DefaultFakeTool(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(UnsignedWindowsTest, NeverRun) {
    const std::string program = unsignedProgram();
    // A fake tool that could not be read gives an empty string, and the cases would then not be
    // about a program at all.
    ASSERT_FALSE(program.empty());
    std::map<std::string, std::string> files;
    for (const char* name : {"/setup.msi", "/update.msu", "/setup.exe", "/scan.msi", "/driver.exe"})
        files[name] = program;
    testsupport::FileServer server(files);
    std::map<std::string, std::string> bodies;
    // The downloader looks bodies up by full URL, so the paths can be turned into keys only once
    // the server exists.
    for (const auto& [path, body] : files)
        bodies[server.URL(path)] = body;
    // Must outlive the providers: the functions copied into them with the downloader keep a
    // pointer to this object. Being declared earlier, it is destroyed later.
    UncheckedDownloads downloads(bodies);
    DirectConfig direct;
    direct.OS = catalog::OS::Windows;
    direct.Download = downloads.downloader;
    const ProviderRef providers[] = {newDirectWith(direct), newDriverWith({downloads.downloader})};

    testsupport::ScratchDir dir("unsigned");
    fakes::FakeEnv fake;
    fake.Install({"msiexec", "wusa"});
    Opts opts;
    opts.CacheDir = (dir.path() / "cache").string();
    opts.Arch = "amd64";
    // Downloads are to be kept, so a file gone afterwards was removed because of the refusal and
    // not by ordinary clean-up.
    opts.KeepDownloads = true;
    struct Case {
        const ProviderRef& p;
        std::string path;
    } cases[] = {{providers[0], "/setup.msi"},
                 {providers[0], "/update.msu"},
                 {providers[0], "/setup.exe"},
                 {providers[1], "/scan.msi"},
                 {providers[1], "/driver.exe"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p->Name() + " " + c.path);
        catalog::Source s;
        s.Provider = c.p->Name();
        s.Extra().URL = server.URL(c.path);
        s.Extra().SilentArgs = {"/S"};
        auto got = c.p->Install(base::Context::Background(), s, opts);
        ASSERT_FALSE(got);
        // Exactly one check per install, asserted because front() needs an element.
        ASSERT_EQ(downloads.checked.size(), 1u);
        const std::string file = downloads.checked.front();
        // substr(1) drops the leading slash, so "/setup.msi" becomes "setup.msi" inside the cache
        // folder; joined with the slash, the path would leave that folder.
        EXPECT_EQ(fs::path(file), fs::path(opts.CacheDir) / c.path.substr(1));
        EXPECT_EQ(got.error().what(), "refusing to run " + file +
                                          ": it is not signed, and the catalog gives no sha256 to check it; "
                                          "add sha256 to the catalog");
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(fake.AllCalls().empty());
        // Without this the second case would count two checks and fail the size assertion.
        downloads.checked.clear();
    }
}

}  // namespace
}  // namespace trovane::provider
