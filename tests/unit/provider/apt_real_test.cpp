// The apt provider against the real apt-get and dpkg-query: installs and
// removes Debian's "hello" package. Runs only as root on a Debian system
// whose package registry is reachable, and leaves the machine as it found it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "provider/provider.h"
#include "run/run.h"

namespace trovane::provider {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds downloaded packages, so the snapshot taken before the test and the cleanup after it both
// read this directory.
const fs::path kArchives = "/var/cache/apt/archives";

// Passing ec selects the non-throwing constructor: if the directory is missing or unreadable, the
// loop runs zero times and the set stays empty.
std::set<fs::path> cachedHelloDebs() {
    std::set<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kArchives, ec)) {
        auto name = e.path().filename().string();
        // rfind from position 0 is a starts-with test. With the underscore, hello_2.10-3_amd64.deb
        // matches but hello-traditional_2.10-6_amd64.deb does not.
        if (name.rfind("hello_", 0) == 0 && e.path().extension() == ".deb") out.insert(e.path());
    }
    return out;
}

// Calls apt-get directly, so that setup and cleanup do not depend on the provider under test. The
// noninteractive frontend keeps a package's questions from blocking the run.
run::ProcessResult aptGet(std::vector<std::string> args) {
    run::Cmd cmd;
    cmd.Name = "apt-get";
    cmd.Args = std::move(args);
    cmd.Env = {"DEBIAN_FRONTEND=noninteractive"};
    cmd.Timeout = 10min;
    return run::Exec(base::Context::Background(), std::move(cmd));
}

bool helloInstalled() {
    run::Cmd cmd;
    cmd.Name = "dpkg-query";
    cmd.Args = {"-W", "-f=${Status}", "hello"};
    auto r = run::Exec(base::Context::Background(), std::move(cmd));
    // The exit status is not enough: a removed package that left its configuration behind is still
    // known to dpkg, with a status of "deinstall ok config-files".
    return !r.Failed() && r.Stdout.find("install ok installed") != std::string::npos;
}

// Restorer removes what the test added, whatever way the test ends.
struct Restorer {
    std::set<fs::path> debsBefore;
    // A failed ASSERT or a skip returns from the test body, so this runs then too. After a full
    // pass hello is already gone and just the new archives are left to delete.
    ~Restorer() {
        if (helloInstalled()) aptGet({"remove", "-y", "hello"});
        for (const auto& deb : cachedHelloDebs()) {
            std::error_code ec;
            if (!debsBefore.count(deb)) fs::remove(deb, ec);
        }
    }
};

TEST(AptReal, InstallsQueriesAndRemovesHello) {
    if (geteuid() != 0) GTEST_SKIP() << "installing packages needs root";
    if (!fs::exists("/usr/bin/apt-get") || !fs::exists("/usr/bin/dpkg-query")) {
        GTEST_SKIP() << "not a Debian system: /usr/bin/apt-get or /usr/bin/dpkg-query is missing";
    }
    // Restorer relies on this guard: past it, a hello found at the end can only have come from the
    // test.
    if (helloInstalled()) GTEST_SKIP() << "hello is already installed; leaving it alone";

    // The snapshot has to precede the first download, or the new archive would count as old and
    // stay behind.
    Restorer restore{cachedHelloDebs()};
    auto refreshed = aptGet({"update", "-qq"});
    if (refreshed.Failed())
        GTEST_SKIP() << "package registry unreachable: apt-get update: " << refreshed.Error();
    // Fetching first separates a network failure, which skips, from an Install failure, which
    // fails the test. Nothing is unpacked yet, so the first Query must still find nothing.
    auto fetched = aptGet({"install", "--download-only", "-y", "hello"});
    if (fetched.Failed()) GTEST_SKIP() << "cannot download hello: " << fetched.Error();

    auto p = Get("apt");
    ASSERT_TRUE(p.has_value());
    auto& apt = *p;
    auto ctx = base::Context::Background();
    Opts opts;
    opts.Timeout = 10min;
    ASSERT_TRUE(apt->Available(ctx, opts));
    catalog::Source src;
    src.Provider = "apt";
    src.ID = "hello";

    EXPECT_FALSE(apt->Query(ctx, src, opts));

    auto installed = apt->Install(ctx, src, opts);
    ASSERT_TRUE(installed.ok()) << installed.error().what();
    EXPECT_FALSE(installed->NoOp);
    const std::string version = apt->Query(ctx, src, opts).value_or("");
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(version.find('\n'), std::string::npos);

    // The absolute path runs the very file that must be gone after the uninstall.
    run::Cmd hello;
    hello.Name = "/usr/bin/hello";
    auto said = run::Exec(ctx, hello);
    EXPECT_FALSE(said.Failed()) << said.Error();
    EXPECT_EQ(said.Output(), "Hello, world!");

    // Installing again and upgrading find nothing to do.
    auto again = apt->Install(ctx, src, opts);
    ASSERT_TRUE(again.ok()) << again.error().what();
    EXPECT_TRUE(again->NoOp);
    EXPECT_EQ(again->Message, "already up to date");
    auto upgraded = apt->Update(ctx, src, opts);
    ASSERT_TRUE(upgraded.ok()) << upgraded.error().what();
    EXPECT_TRUE(upgraded->NoOp);

    auto removed = apt->Uninstall(ctx, src, opts);
    ASSERT_TRUE(removed.ok()) << removed.error().what();
    // Asks dpkg-query without the provider, so a Query that wrongly answers nothing cannot hide a
    // failed removal.
    EXPECT_FALSE(helloInstalled());
    EXPECT_FALSE(apt->Query(ctx, src, opts));
    EXPECT_FALSE(fs::exists("/usr/bin/hello"));
}

}  // namespace
}  // namespace trovane::provider
