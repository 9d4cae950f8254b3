// The apt provider driven through fake apt-get and dpkg-query programs:
// command lines, environment, the once-only refresh, outcomes and dry run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "fake_env.h"
#include "logx/logx.h"
#include "provider/builtin.h"
#include "provider/provider.h"

namespace trovane::provider {
namespace {

using fakes::ArgLists;
using namespace std::chrono_literals;

const fakes::Args kInstallFoo = {
    "install", "-y", "-o", "Dpkg::Options::=--force-confdef", "-o", "Dpkg::Options::=--force-confold", "foo"};
const fakes::Args kUpdate = {"update", "-qq"};

catalog::Source source(std::string id, std::vector<std::string> args = {}) {
    catalog::Source s;
    s.Provider = "apt";
    s.ID = std::move(id);
    s.Args = std::move(args);
    return s;
}

fakes::Args plus(fakes::Args base, const fakes::Args& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

class AptTest : public testing::Test {
protected:
    void SetUp() override {
        // The environment the provider adds must not come from ours.
        ::unsetenv("DEBIAN_FRONTEND");
        ::unsetenv("APT_LISTCHANGES_FRONTEND");
        // Elevated commands go through sudo when the tests do not run as root.
        fake.Tool("sudo").ExecRest();
        fake.Install({"apt-get", "dpkg-query"});
    }

    fakes::FakeEnv fake;
    ProviderRef apt = newApt();
    base::Context ctx = base::Context::Background();
};

TEST_F(AptTest, CommandLinesAndEnvironment) {
    auto installed = apt->Install(ctx, source("foo", {"--no-install-recommends"}), Opts{});
    ASSERT_TRUE(installed.ok()) << installed.error().what();
    EXPECT_FALSE(installed->NoOp);
    EXPECT_EQ(installed->Message, "");

    ASSERT_TRUE(apt->Update(ctx, source("foo", {"--no-install-recommends"}), Opts{}).ok());
    ASSERT_TRUE(apt->Uninstall(ctx, source("foo", {"--purge"}), Opts{}).ok());

    // One refresh before the first install; the upgrade never gets Args and
    // the remove has neither dpkg options nor Args.
    EXPECT_EQ(fake.Calls("apt-get"),
              (ArgLists{kUpdate,
                        plus(kInstallFoo, {"--no-install-recommends"}),
                        {"install", "--only-upgrade", "-y", "-o", "Dpkg::Options::=--force-confdef", "-o",
                         "Dpkg::Options::=--force-confold", "foo"},
                        {"remove", "-y", "foo"}}));
    for (std::size_t i = 0; i < 4; ++i) {
        auto env = fake.CallEnv("apt-get", i);
        EXPECT_EQ(env["DEBIAN_FRONTEND"], "noninteractive") << i;
        EXPECT_EQ(env["APT_LISTCHANGES_FRONTEND"], "none") << i;
    }
}

TEST_F(AptTest, RefreshesOnceBeforeTheFirstInstallOrUpgrade) {
    ASSERT_TRUE(apt->Uninstall(ctx, source("vlc"), Opts{}).ok());
    EXPECT_EQ(fake.Calls("apt-get"), (ArgLists{{"remove", "-y", "vlc"}}));

    fake.ClearCalls();
    ASSERT_TRUE(apt->Update(ctx, source("foo"), Opts{}).ok());
    ASSERT_TRUE(apt->Install(ctx, source("foo"), Opts{}).ok());
    ASSERT_TRUE(apt->Install(ctx, source("foo"), Opts{}).ok());
    auto calls = fake.Calls("apt-get");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], kUpdate);
    EXPECT_EQ(calls[1][1], "--only-upgrade");
    EXPECT_EQ(calls[2], kInstallFoo);
    EXPECT_EQ(calls[3], kInstallFoo);

    // Each provider object has its own refresh.
    fake.ClearCalls();
    ASSERT_TRUE(newApt()->Install(ctx, source("foo"), Opts{}).ok());
    EXPECT_EQ(fake.Calls("apt-get"), (ArgLists{kUpdate, kInstallFoo}));
}

TEST_F(AptTest, ConcurrentFirstCallersWaitForOneRefresh) {
    // An install that starts before the refresh has ended finds stale lists.
    fake.Tool("apt-get").WhenHas("update").Sleep(300ms).Creates("lists");
    fake.Tool("apt-get").WhenHas("install").WhenMissing("lists").Stderr("E: stale lists\n").Exit(100);
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            if (apt->Install(ctx, source("foo"), Opts{}).ok()) ++ok;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, 4);
    auto calls = fake.Calls("apt-get");
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], kUpdate);
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_EQ(calls[i], kInstallFoo);
}

TEST_F(AptTest, FailedRefreshIsLoggedAndIgnored) {
    fake.Tool("apt-get")
        .WhenHas("update")
        .Stderr("E: Failed to fetch http://deb.example/dists/InRelease\n")
        .Exit(100);
    std::ostringstream console;
    logx::Logger log(console, logx::Level::debug);
    Opts opts;
    opts.Log = &log;
    ASSERT_TRUE(apt->Install(ctx, source("foo"), opts).ok());
    ASSERT_TRUE(apt->Install(ctx, source("foo"), opts).ok());
    EXPECT_EQ(fake.Calls("apt-get"), (ArgLists{kUpdate, kInstallFoo, kInstallFoo}));
    EXPECT_NE(
        console.str().find("  | apt-get update failed (continuing): exit status 100: E: Failed to fetch "
                           "http://deb.example/dists/InRelease\n"),
        std::string::npos)
        << console.str();
}

TEST_F(AptTest, Outcomes) {
    fake.Tool("apt-get")
        .WhenHas("current")
        .Stdout("current is already the newest version (2.1-1).\n")
        .Exit(100);
    fake.Tool("apt-get").WhenHas("missing").Stderr("E: Unable to locate package missing\n").Exit(100);
    fake.Tool("apt-get")
        .WhenSeq({"remove", "-y", "vlc"})
        .Stdout("Reading package lists...\n")
        .Stderr("E: Could not get lock /var/lib/dpkg/lock-frontend\n")
        .Exit(100);
    fake.Tool("apt-get").WhenHas("slow").Sleep(5s);

    auto current = apt->Install(ctx, source("current"), Opts{});
    ASSERT_TRUE(current.ok()) << current.error().what();
    EXPECT_TRUE(current->NoOp);
    EXPECT_EQ(current->Message, "already up to date");

    struct Case {
        std::string what;
        base::Result<Outcome> got;
        std::string want;
    } cases[] = {
        {"install", apt->Install(ctx, source("missing"), Opts{}),
         "apt-get install missing: exit status 100: E: Unable to locate package missing"},
        {"upgrade", apt->Update(ctx, source("missing"), Opts{}),
         "apt-get upgrade missing: exit status 100: E: Unable to locate package missing"},
        {"remove", apt->Uninstall(ctx, source("vlc"), Opts{}),
         "apt-get remove vlc: exit status 100: E: Could not get lock /var/lib/dpkg/lock-frontend"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got.ok()) << c.what;
        EXPECT_EQ(c.got.error().what(), c.want) << c.what;
    }

    // The options' time limit reaches the command.
    Opts quick;
    quick.Timeout = 200ms;
    auto slow = apt->Install(ctx, source("slow"), quick);
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().what().rfind("apt-get install slow: timed out after ", 0), 0u)
        << slow.error().what();
}

TEST_F(AptTest, DryRunStartsNothingAndConsumesTheRefresh) {
    std::ostringstream console;
    logx::Logger log(console, logx::Level::debug);
    Opts dry;
    dry.DryRun = true;
    dry.Log = &log;
    for (auto got : {apt->Install(ctx, source("foo", {"--no-install-recommends"}), dry),
                     apt->Update(ctx, source("foo"), dry), apt->Uninstall(ctx, source("foo"), dry)}) {
        ASSERT_TRUE(got.ok()) << got.error().what();
        EXPECT_EQ(got->Message, "dry run");
        EXPECT_FALSE(got->NoOp);
    }
    EXPECT_TRUE(fake.AllCalls().empty());
    const std::string logged = console.str();
    EXPECT_NE(logged.find("exec: apt-get install -y -o Dpkg::Options::=--force-confdef -o "
                          "Dpkg::Options::=--force-confold foo --no-install-recommends\n"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("exec: apt-get remove -y foo\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("update"), std::string::npos) << logged;

    // The refresh was used up by the dry run.
    ASSERT_TRUE(apt->Install(ctx, source("foo"), Opts{}).ok());
    EXPECT_EQ(fake.Calls("apt-get"), (ArgLists{kInstallFoo}));
}

TEST_F(AptTest, QueryReadsDpkgAndRunsInDryRun) {
    fake.Tool("dpkg-query").WhenArgs({"-W", "-f=${Version}", "thunderbird"}).Stdout("1:115.0-1\n");
    fake.Tool("dpkg-query").WhenHas("blank").Stdout(" \n");
    fake.Tool("dpkg-query").Stderr("dpkg-query: no packages found matching nosuch\n").Exit(1);

    Opts dry;
    dry.DryRun = true;
    EXPECT_EQ(apt->Query(ctx, source("thunderbird", {"--ignored"}), dry),
              std::make_pair(std::string("1:115.0-1"), true));
    EXPECT_EQ(apt->Query(ctx, source("nosuch"), Opts{}), std::make_pair(std::string(), false));
    EXPECT_EQ(apt->Query(ctx, source("blank"), Opts{}), std::make_pair(std::string(), false));

    EXPECT_EQ(fake.Calls("dpkg-query"), (ArgLists{{"-W", "-f=${Version}", "thunderbird"},
                                                  {"-W", "-f=${Version}", "nosuch"},
                                                  {"-W", "-f=${Version}", "blank"}}));
    auto env = fake.CallEnv("dpkg-query");
    EXPECT_EQ(env.count("DEBIAN_FRONTEND"), 0u);
    EXPECT_TRUE(fake.Calls("apt-get").empty());
}

TEST_F(AptTest, RefusesNamesThatAreNotPackages) {
    for (std::string id : {"", "   ", "-o", "--allow-unauthenticated"}) {
        auto got = apt->Install(ctx, source(id), Opts{});
        ASSERT_FALSE(got.ok()) << '"' << id << '"';
        EXPECT_EQ(got.error().what(), "apt-get install " + base::Quote(id) + ": invalid package name");
        EXPECT_FALSE(apt->Uninstall(ctx, source(id), Opts{}).ok());
        EXPECT_FALSE(apt->Update(ctx, source(id), Opts{}).ok());
        EXPECT_FALSE(apt->Query(ctx, source(id), Opts{}).second);
    }
    EXPECT_TRUE(fake.AllCalls().empty());
}

TEST(AptAvailable, NeedsBothPrograms) {
    fakes::FakeEnv fake(fakes::PathMode::Only);
    fake.Install("dpkg-query");
    Opts opts;
    EXPECT_FALSE(newApt()->Available(base::Context::Background(), opts));
}

}  // namespace
}  // namespace trovane::provider
