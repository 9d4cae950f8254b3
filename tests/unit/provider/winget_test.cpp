// The winget provider driven through a fake winget: command lines, the
// machine-scope retry, outcomes, dry run and the list table.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_env.h"
#include "provider/builtin.h"
#include "provider/provider.h"
#include "provider_test_support.h"

namespace trovane::provider {
namespace {

using fakes::ArgLists;
using namespace std::chrono_literals;

const fakes::Args kBase = {"--exact", "--silent", "--accept-package-agreements", "--accept-source-agreements",
                           "--disable-interactivity"};

fakes::Args installLine(const std::string& id, const fakes::Args& args, bool machine) {
    auto l = plus(plus({"install", "--id", id}, kBase), args);
    if (machine) l.insert(l.end(), {"--scope", "machine"});
    return l;
}

class WingetTest : public testing::Test {
protected:
    void SetUp() override { fake.Install("winget"); }

    fakes::FakeEnv fake;
    ProviderRef winget = newWinget();
    base::Context ctx = base::Context::Background();
    LoggedOpts logged;
};

TEST_F(WingetTest, CommandLines) {
    ASSERT_TRUE(winget->Available(ctx, Opts{}));
    const fakes::Args args = {"--override", "/VERYSILENT /NORESTART"};
    auto installed = winget->Install(ctx, source("Microsoft.VisualStudioCode", args), logged.opts);
    ASSERT_TRUE(installed.ok()) << installed.error().what();
    EXPECT_FALSE(installed->NoOp);
    EXPECT_FALSE(installed->RebootRequired);
    EXPECT_EQ(installed->Message, "");
    ASSERT_TRUE(winget->Update(ctx, source("Microsoft.VisualStudioCode", args), Opts{}).ok());
    ASSERT_TRUE(winget->Uninstall(ctx, source("Microsoft.VisualStudioCode", args), Opts{}).ok());
    EXPECT_EQ(winget->Query(ctx, source("Microsoft.VisualStudioCode", args), Opts{}), found(""));

    EXPECT_EQ(fake.Calls("winget"),
              (ArgLists{installLine("Microsoft.VisualStudioCode", args, true),
                        plus(plus({"upgrade", "--id", "Microsoft.VisualStudioCode"}, kBase), args),
                        {"uninstall", "--id", "Microsoft.VisualStudioCode", "--exact", "--silent",
                         "--accept-source-agreements", "--disable-interactivity"},
                        {"list", "--id", "Microsoft.VisualStudioCode", "--exact",
                         "--accept-source-agreements", "--disable-interactivity"}}));
    EXPECT_NE(
        logged.Text().find("exec: " + fake.PathOf("winget") + " install --id Microsoft.VisualStudioCode"),
        std::string::npos)
        << logged.Text();
}

TEST_F(WingetTest, SuccessOutputIsNotExamined) {
    fake.Tool("winget").WhenHas("install").Stdout(
        "No applicable installer found; the requested scope is unavailable.\n");
    fake.Tool("winget").Stdout("Found an existing package already installed. No available upgrade found.\n");
    expectOutcomes({winget->Install(ctx, source("Mozilla.Firefox"), Opts{}),
                    winget->Update(ctx, source("Mozilla.Firefox"), Opts{}),
                    winget->Uninstall(ctx, source("Mozilla.Firefox"), Opts{})},
                   kDone);
    // A successful machine-scope install is never retried, whatever it says.
    EXPECT_EQ(fake.Calls("winget").size(), 3u);
}

TEST_F(WingetTest, RetriesWithoutMachineScope) {
    struct Case {
        std::string id;
        std::string firstOutput;  // what the failed machine-scope attempt says
        int secondExit;
        std::string secondOutput;
        std::string wantError;  // empty: success
        bool wantNoOp;
    } cases[] = {
        {"Retry.One", "No applicable installer found; see logs for more details.\n", 0, "", "", false},
        {"Retry.Two", "The installer does not support the requested SCOPE.\n", 0, "", "", false},
        {"Retry.Three", "Scope mismatch\n", 0, "Successfully installed\n", "", false},
        // The second run's result is the one that counts.
        {"Retry.Fails", "No applicable installer found.\n", 2, "Installer failed with exit code: 1603\n",
         "winget install Retry.Fails: exit status 2: Installer failed with exit code: 1603", false},
        {"Retry.Benign", "No applicable installer found.\n", 7,
         "Found an existing package already installed.\n", "", true},
    };
    for (const auto& c : cases) {
        fake.Tool("winget")
            .WhenSeq({"--id", c.id})
            .WhenSeq({"--scope", "machine"})
            .Stderr(c.firstOutput)
            .Exit(1);
        fake.Tool("winget").WhenSeq({"--id", c.id}).Stdout(c.secondOutput).Exit(c.secondExit);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        fake.ClearCalls();
        LoggedOpts caseLog;

        auto got = winget->Install(ctx, source(c.id, {"--locale", "en-US"}), caseLog.opts);
        EXPECT_EQ(fake.Calls("winget"), (ArgLists{installLine(c.id, {"--locale", "en-US"}, true),
                                                  installLine(c.id, {"--locale", "en-US"}, false)}));
        EXPECT_NE(caseLog.Text().find("  | winget: " + c.id +
                                      " has no machine-scope installer, retrying in default scope\n"),
                  std::string::npos)
            << caseLog.Text();
        if (c.wantError.empty()) {
            ASSERT_TRUE(got.ok()) << got.error().what();
            EXPECT_EQ(got->NoOp, c.wantNoOp);
            EXPECT_EQ(got->Message, c.wantNoOp ? "already up to date" : "");
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().what(), c.wantError);
        }
    }
    // Without a logger the retry happens all the same.
    fake.ClearCalls();
    ASSERT_TRUE(winget->Install(ctx, source("Retry.One"), Opts{}).ok());
    EXPECT_EQ(fake.Calls("winget"),
              (ArgLists{installLine("Retry.One", {}, true), installLine("Retry.One", {}, false)}));
}

TEST_F(WingetTest, NoRetryForOtherFailuresOrBenignOutput) {
    fake.Tool("winget")
        .WhenHas("Benign.Scope")
        .Stdout("Found an existing package Already Installed in the machine scope.\n")
        .Exit(1);
    fake.Tool("winget")
        .WhenHas("Broken.App")
        .Stdout("Starting package install...\n")
        .Stderr("Installer hash does not match.\n")
        .Exit(3);
    fake.Tool("winget").WhenHas("Silent.Fail").Exit(4);

    expectOutcomes({winget->Install(ctx, source("Benign.Scope"), logged.opts)}, kUpToDate);
    expectErrors({
        {winget->Install(ctx, source("Broken.App"), logged.opts),
         "winget install Broken.App: exit status 3: Installer hash does not match."},
        {winget->Install(ctx, source("Silent.Fail"), logged.opts),
         "winget install Silent.Fail: exit status 4"},
    });

    EXPECT_EQ(fake.Calls("winget"),
              (ArgLists{installLine("Benign.Scope", {}, true), installLine("Broken.App", {}, true),
                        installLine("Silent.Fail", {}, true)}));
    EXPECT_EQ(logged.Text().find("retrying"), std::string::npos) << logged.Text();
}

TEST_F(WingetTest, FailureOutcomes) {
    struct Benign {
        std::string verb, id, output;
    } benign[] = {
        {"upgrade", "Up.ToDate", "NO AVAILABLE UPGRADE found.\n"},
        {"upgrade", "No.Newer", "No newer package versions are available\n"},
        {"upgrade", "No.Applicable", "No applicable upgrade found.\n"},
        {"uninstall", "Gone.App", "No installed package found matching input criteria.\n"},
    };
    for (const auto& b : benign)
        fake.Tool("winget").WhenSeq({b.verb, "--id", b.id}).Stderr(b.output).Exit(1);
    fake.Tool("winget")
        .WhenSeq({"upgrade", "--id", "Bad.App"})
        .Stdout("line one\n")
        .Stderr("An unexpected error occurred\n\n  \n")
        .Exit(5);
    fake.Tool("winget").WhenSeq({"uninstall", "--id", "Bad.App"}).Stderr("Uninstall failed\n").Exit(6);
    fake.Tool("winget").WhenHas("Slow.App").Sleep(5s);

    for (const auto& b : benign) {
        SCOPED_TRACE(b.id);
        expectOutcomes({b.verb == "upgrade" ? winget->Update(ctx, source(b.id), Opts{})
                                            : winget->Uninstall(ctx, source(b.id), Opts{})},
                       kUpToDate);
    }
    expectErrors({
        {winget->Update(ctx, source("Bad.App"), Opts{}),
         "winget upgrade Bad.App: exit status 5: An unexpected error occurred"},
        {winget->Uninstall(ctx, source("Bad.App"), Opts{}),
         "winget uninstall Bad.App: exit status 6: Uninstall failed"},
    });

    // Neither upgrade nor uninstall retries.
    EXPECT_EQ(fake.Calls("winget").size(), 6u);

    // The options' time limit reaches the command.
    Opts quick;
    quick.Timeout = 200ms;
    expectTimedOut(winget->Install(ctx, source("Slow.App"), quick), "winget install Slow.App");
}

TEST_F(WingetTest, RebootExitsAreSuccess) {
#ifndef _WIN32
    GTEST_SKIP() << "exit statuses above 255 reach a parent only on Windows";
#endif
    // The reboot code wins over scope wording: no second attempt.
    fake.Tool("winget")
        .WhenHas("Needs.Reboot")
        .Stdout("machine scope install done, restart needed\n")
        .Exit(3010);
    fake.Tool("winget").WhenHas("Restarting").Exit(1641);
    expectOutcomes({winget->Install(ctx, source("Needs.Reboot"), Opts{}),
                    winget->Update(ctx, source("Restarting"), Opts{}),
                    winget->Uninstall(ctx, source("Needs.Reboot"), Opts{})},
                   kRebootRequired);
    EXPECT_EQ(fake.Calls("winget").size(), 3u);
}

TEST_F(WingetTest, DryRunLogsAndQueryStillRuns) {
    fake.Tool("winget")
        .WhenSeq({"list", "--id", "Mozilla.Firefox"})
        .Stdout(
            "Name                        Id              Version Available Source\n"
            "-------------------------------------------------------------------\n"
            "Mozilla Firefox (x64 en-US) Mozilla.Firefox 128.0.3 129.0     winget\n");
    LoggedOpts dry(/*dryRun=*/true);
    auto installed = winget->Install(ctx, source("Mozilla.Firefox", {"--locale", "en-US"}), dry.opts);
    EXPECT_EQ(dry.Text(), "  | exec: " + fake.PathOf("winget") +
                              " install --id Mozilla.Firefox --exact --silent --accept-package-agreements "
                              "--accept-source-agreements --disable-interactivity --locale en-US --scope "
                              "machine\n");
    expectOutcomes({installed, winget->Update(ctx, source("Mozilla.Firefox"), dry.opts),
                    winget->Uninstall(ctx, source("Mozilla.Firefox"), dry.opts)},
                   kDryRun);
    EXPECT_TRUE(fake.AllCalls().empty());

    EXPECT_EQ(winget->Query(ctx, source("Mozilla.Firefox"), dry.opts), found("128.0.3"));
    EXPECT_EQ(fake.Calls("winget"), (ArgLists{{"list", "--id", "Mozilla.Firefox", "--exact",
                                               "--accept-source-agreements", "--disable-interactivity"}}));
}

TEST_F(WingetTest, QueryReadsTheListTable) {
    fake.Tool("winget")
        .WhenHas("Mozilla.Firefox")
        .Stdout(
            "Name                        Id              Version Source\r\n"
            "Mozilla Firefox (x64 en-US) Mozilla.Firefox 128.0.3 winget\r\n");
    fake.Tool("winget").WhenHas("Other.App").Stdout("No version column\n");
    fake.Tool("winget")
        .WhenHas("Missing.App")
        .Stdout("No installed package found matching input criteria.\n")
        .Exit(1);
    EXPECT_EQ(winget->Query(ctx, source("Mozilla.Firefox"), Opts{}), found("128.0.3"));
    // Found, but no version could be read.
    EXPECT_EQ(winget->Query(ctx, source("Other.App"), Opts{}), found(""));
    EXPECT_EQ(winget->Query(ctx, source("Missing.App"), Opts{}), kNotFound);
}

TEST_F(WingetTest, RefusesIdsThatAreNotPackages) {
    Opts dry;
    dry.DryRun = true;
    for (const Opts& opts : {Opts{}, dry}) {
        expectRefusesIds(ctx, *winget, {"winget install", "winget upgrade", "winget uninstall"},
                         {"", "  ", "-x", "--id", "--scope=user"}, opts);
    }
    EXPECT_TRUE(fake.AllCalls().empty());
}

}  // namespace
}  // namespace trovane::provider
