// The phrase-based outcome of the Linux package managers and the Windows
// Installer restart codes.
#include <gtest/gtest.h>

#include <chrono>

#include "base/context.h"
#include "fakes/fake_env.h"
#include "provider/provider.h"
#include "provider/readings.h"

namespace trovane::provider {
namespace {

// Err, TimedOut and Duration stay at their defaults, as for a command that ended by itself. The
// tests of start failures and time-outs set them afterwards.
run::ProcessResult result(std::int64_t exitCode, std::string out, std::string err = "") {
    run::ProcessResult r;
    r.Name = "apt-get";
    r.ExitCode = exitCode;
    r.Stdout = std::move(out);
    r.Stderr = std::move(err);
    return r;
}

TEST(SimpleOutcome, Table) {
    // The rows fix an order of precedence. A dry run ignores the result altogether; next a known
    // phrase in stdout or stderr gives a no-op whatever the exit code; only then does the code
    // count. So exit 100 with "already the newest version" is a no-op, and exit 100 with "Unable
    // to locate package" is an error.
    struct Case {
        std::string name;
        run::ProcessResult res;
        bool dryRun;
        bool noOp;
        std::string message;
        std::string error;  // non-empty: an error is expected
    } cases[] = {
        {"dry run ignores a failed result", result(100, "E: Unable to locate package foo"), true, false,
         "dry run", ""},
        {"phrase on a failed command",
         result(100, "Reading package lists...\nE: Package foo is already the newest version"), false, true,
         "already up to date", ""},
        {"reinstalling on success", result(0, "Reinstalling foo (1.0)"), false, true, "already up to date",
         ""},
        {"phrase in stderr, any case", result(0, "", "Nothing To Do."), false, true, "already up to date",
         ""},
        {"last phrase", result(1, "Warning: foo-1.0 already installed"), false, true, "already up to date",
         ""},
        {"plain success", result(0, "Setting up foo (1.0) ..."), false, false, "", ""},
        {"failure with output",
         result(100, "Reading package lists...\nE: Unable to locate package foo\n\n  \n"), false, false, "",
         "apt-get install foo: exit status 100: E: Unable to locate package foo"},
        {"failure without output", result(100, ""), false, false, "", "apt-get install foo: exit status 100"},
    };
    for (const auto& c : cases) {
        Opts opts;
        opts.DryRun = c.dryRun;
        auto got = simpleOutcome("apt-get install", "foo", c.res, opts);
        if (!c.error.empty()) {
            ASSERT_FALSE(got.ok()) << c.name;
            // The error ends with the last line that is not blank: from "...\nE: Unable to locate
            // package foo\n\n  \n" it takes "E: Unable to locate package foo". With no output at
            // all the text stops after the exit status.
            EXPECT_EQ(got.error().what(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().what();
        EXPECT_EQ(got->NoOp, c.noOp) << c.name;
        EXPECT_EQ(got->Message, c.message) << c.name;
        EXPECT_FALSE(got->RebootRequired) << c.name;
        // No version is read out of the output, even where it shows one, as in "Setting up foo
        // (1.0) ...".
        EXPECT_EQ(got->Version, "") << c.name;
    }
}

TEST(SimpleOutcome, StartFailuresAndTimeoutsAreErrors) {
    // With Err set, its text is the reason given; the exit code of -1 does not appear in the
    // message.
    run::ProcessResult missing = result(-1, "");
    missing.Err = base::Error("exec: \"apt-get\": executable file not found in $PATH");
    auto got = simpleOutcome("apt-get remove", "vlc", missing, Opts{});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().what(),
              "apt-get remove vlc: exec: \"apt-get\": executable file not found in $PATH");

    run::ProcessResult slow = result(-1, "Unpacking foo ...");
    slow.TimedOut = true;
    // The measured 5.2 seconds do not show up either: the message repeats the "5s" of Err, and the
    // partial output is left out.
    slow.Duration = std::chrono::milliseconds(5200);
    slow.Err = base::Error("timed out after 5s");
    got = simpleOutcome("apt-get upgrade", "foo", slow, Opts{});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().what(), "apt-get upgrade foo: timed out after 5s");
}

TEST(SimpleOutcome, PhrasesInTheOutputOfAnUnfinishedRunAreStillFailures) {
    // Real runs that say "nothing to do" and then do not end by themselves.
    fakes::FakeEnv fake;
    // Prints both phrases and then sleeps for 30 seconds, far beyond the 3-second limit set below,
    // so the time-out case cannot end by itself.
    fake.Tool("apt-get").Stdout("Nothing to do.\nAlready installed\n").Sleep(std::chrono::seconds(30));
    auto cancelled = base::Context::WithCancel(base::Context::Background());
    // Cancelled before the loop, so that case meets a context that is already over when Exec is
    // called.
    cancelled.Cancel();
    struct Case {
        std::string name;
        std::string program;
        base::Context ctx;
        std::string error;
    } cases[] = {
        {"time-out", "apt-get", base::Context::Background(), "apt-get install foo: timed out after "},
        {"cancelled", "apt-get", cancelled, "apt-get install foo: context canceled"},
        {"not started", (fake.Dir() / "missing" / "apt-get").string(), base::Context::Background(),
         "apt-get install foo: exec: "},
    };
    for (auto& c : cases) {
        run::Cmd cmd;
        cmd.Name = c.program;
        // Long enough for a slow start (a loaded machine, Wine) to print first.
        cmd.Timeout = std::chrono::seconds(3);
        auto res = run::Exec(c.ctx, cmd);
        if (c.name == "cancelled") {
            // A cancelled context starts nothing; what a cancelled run may
            // have printed is put back to show that the phrase is ignored.
            res.Stdout = "Nothing to do.";
        }
        if (c.name == "time-out") {
            // Makes sure the phrases had been captured before the time-out. Without them, the
            // failure expected below would not show that they are ignored.
            ASSERT_EQ(res.Stdout, "Nothing to do.\nAlready installed\n") << res.Error();
        }
        auto got = simpleOutcome("apt-get install", "foo", res, Opts{});
        ASSERT_FALSE(got.ok()) << c.name;
        // Only the start is compared, because the wanted texts stop where the details of the run
        // begin, such as the length of the time-out.
        EXPECT_EQ(std::string(got.error().what()).rfind(c.error, 0), 0u)
            << c.name << ": " << got.error().what();
    }
}

TEST(IsRebootExit, OnlyTheInstallerRestartCodes) {
    for (std::int64_t code : {1641, 3010})
        EXPECT_TRUE(isRebootExit(code)) << code;
    // The last value is 4294968937, whose low 32 bits are 1641: a check that first narrowed the
    // code to 32 bits would take it for a restart. The list type is spelled out because int and
    // int64_t elements together would not deduce one.
    for (std::int64_t code :
         std::initializer_list<std::int64_t>{0, 1, -1, 1618, 3011, 1641 + (std::int64_t{1} << 32)}) {
        EXPECT_FALSE(isRebootExit(code)) << code;
    }
}

}  // namespace
}  // namespace trovane::provider
