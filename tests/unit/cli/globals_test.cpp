/*
 * Checks the options shared by the commands and what is derived from them: the console level, the
 * logger and the decision whether to go on without elevated rights. Registering puts the fields at
 * their defaults, parsing or plain assignment changes them, and level(), newLogger() and
 * checkPrivileges() read them when called, so they have to be set before. The logger tests use a
 * scratch folder and captured standard error. The privilege test takes one of two paths, depending
 * on the rights of the process that runs it.
 */
#include "cli/globals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/platform.h"
#include "support/scratch.h"

namespace trovane::cli {
namespace {

namespace fs = std::filesystem;

using TempDir = testsupport::ScratchDir;

TEST(Globals, LevelFollowsVerboseThenQuiet) {
    struct Case {
        bool verbose, quiet;
        logx::Level want;
    };
    // With both switches on, verbose wins and the level is debug.
    for (const auto& c : {Case{false, false, logx::Level::info}, Case{true, false, logx::Level::debug},
                          Case{false, true, logx::Level::error}, Case{true, true, logx::Level::debug}}) {
        globals g;
        g.verbose = c.verbose;
        g.quiet = c.quiet;
        EXPECT_EQ(g.level(), c.want) << c.verbose << c.quiet;
    }
}

TEST(Globals, RegisterResetsEveryFieldToItsDefault) {
    globals g;
    // Each field starts away from its default, so one that registration forgets shows up below. A
    // leftover "old" in catalogs would matter most, as later values are appended to it.
    g.json = g.dryRun = g.verbose = g.quiet = g.noLog = true;
    g.force = g.strict = g.requireChecksum = g.keepDownloads = g.allowUnelevated = true;
    g.only = "winget";
    g.logFile = "x.log";
    g.timeout = std::chrono::seconds(1);
    g.catalogs.values = {"old"};

    std::ostringstream out;
    FlagSet set("trovane update", &out);
    g.registerAction(set);
    EXPECT_FALSE(g.json || g.dryRun || g.verbose || g.quiet || g.noLog);
    EXPECT_FALSE(g.force || g.strict || g.requireChecksum || g.keepDownloads || g.allowUnelevated);
    EXPECT_EQ(g.only, "");
    EXPECT_EQ(g.logFile, "");
    EXPECT_EQ(g.timeout, std::chrono::minutes(30));
    EXPECT_TRUE(g.catalogs.values.empty());

    // The common set leaves out the action options.
    globals common;
    FlagSet commonSet("trovane list", &out);
    common.registerCommon(commonSet);
    // The refused option does not spoil the set: the next Parse() on it succeeds.
    EXPECT_FALSE(commonSet.Parse({"--force"}).ok());
    EXPECT_TRUE(commonSet.Parse({"--no-log", "--quiet"}).ok());
    EXPECT_TRUE(common.noLog && common.quiet);
}

TEST(Globals, NewLoggerAttachesTheChosenFile) {
    TempDir dir;
    globals g;
    // The "nested" folder does not exist yet, so the logger has to create it on the way.
    g.logFile = (dir.path() / "nested" / "run.log").string();
    auto log = g.newLogger();
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->HasFile());
    EXPECT_EQ(log->ConsoleLevel(), logx::Level::info);
    log->Close();
    EXPECT_TRUE(fs::exists(g.logFile));

    // The log file is still named in g, so this shows that noLog overrules it.
    g.noLog = true;
    auto without = g.newLogger();
    EXPECT_FALSE(without->HasFile());
}

TEST(Globals, UnusableLogFileIsNotedAndTheLoggerGoesOn) {
    TempDir dir;
    const fs::path blocker = dir.path() / "file";
    // A regular file cannot be the parent of another, so opening "file/run.log" fails whatever
    // rights the test has. A folder without write permission would not stop root.
    std::ofstream(blocker) << "not a folder";

    globals g;
    g.json = true;  // console on standard error
    g.logFile = (blocker / "run.log").string();
    // A log file the user named is missed aloud, without --verbose too.
    ::testing::internal::CaptureStderr();
    auto log = g.newLogger();
    const std::string console = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(log, nullptr);
    EXPECT_FALSE(log->HasFile());
    // Just the beginning and the end of the warning are compared; the reason inside the brackets
    // is left open.
    EXPECT_EQ(console.rfind("warn: log file unavailable (", 0), 0u) << console;
    EXPECT_NE(console.find("); continuing without one\n"), std::string::npos) << console;

    // --quiet hides warnings, this one too.
    g.quiet = true;
    ::testing::internal::CaptureStderr();
    // Quiet raises the console level to error, which drops the warning. A logger is still
    // returned, again without a file.
    auto quiet = g.newLogger();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(quiet->HasFile());
}

TEST(Globals, PrivilegeCheck) {
    std::ostringstream console;
    logx::Logger log(console, logx::Level::debug);
    globals g;
    // An elevated process passes at once and without a word. The refusal cannot be brought about
    // there, so the test ends early.
    if (platform::IsElevated()) {
        EXPECT_EQ(checkPrivileges(g, &log), 0);
        EXPECT_EQ(console.str(), "");
        return;
    }
    EXPECT_EQ(checkPrivileges(g, &log), 3);
    // The hint is the host's way to get the rights.
    const std::string hint =
        std::string(platform::OS()) == "windows"
            ? "run trovane from an elevated (Administrator) shell, or as SYSTEM via your RMM"
            : "run trovane as root, for example with sudo";
    EXPECT_EQ(console.str(), "error: administrator/root rights are required: " + hint +
                                 "\n"
                                 "error: pass --allow-unelevated to try anyway\n");
    // Either permission alone, allowUnelevated first and dryRun second, turns the refusal into a
    // warning and a result of 0. The console text is cleared and the globals are new in each
    // round, so the first cannot help the second.
    for (int which = 0; which < 2; ++which) {
        console.str("");
        globals allowed;
        (which == 0 ? allowed.allowUnelevated : allowed.dryRun) = true;
        EXPECT_EQ(checkPrivileges(allowed, &log), 0);
        EXPECT_EQ(console.str(),
                  "warn: running without administrator/root rights; most installs will fail\n");
    }
}

TEST(Globals, DryRunNote) {
    // The leading space lets the note be put straight after other text, and the empty string
    // leaves that text as it was.
    EXPECT_EQ(dryRunNote(true), " [dry run]");
    EXPECT_EQ(dryRunNote(false), "");
}

}  // namespace
}  // namespace trovane::cli
