// The fake programs every provider test relies on: rules, state, records.
#include "fakes/fake_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "run/run.h"

namespace trovane::fakes {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Runs a real child process through run::Exec. The bare name is looked up on PATH, so a FakeEnv
// must be alive before this is called.
run::ProcessResult call(const std::string& name, Args args) {
    run::Cmd cmd;
    cmd.Name = name;
    cmd.Args = std::move(args);
    return run::Exec(base::Context::Background(), cmd);
}

TEST(FakeEnvTest, FirstMatchingRuleActsAndStateLinksPrograms) {
    FakeEnv fake;
    fake.Tool("apt-get").WhenSeq({"install", "hello"}).Stdout("Setting up hello\n").Creates("hello");
    // Both conditions must hold: "install -y hello" also has "hello", yet it has to fall through
    // to the next rule and exit with 100.
    fake.Tool("apt-get").WhenHas("remove").WhenHas("hello").Removes("hello");
    // With no condition this rule takes whatever is left, so it must be declared after the two
    // above.
    fake.Tool("apt-get").Exit(100).Stderr("E: Unable to locate package\n");
    fake.Tool("dpkg-query").WhenExists("hello").WhenArgs({"-W", "-f=${Version}", "hello"}).Stdout("2.10-3");
    fake.Tool("dpkg-query")
        .WhenMissing("hello")
        .Exit(1)
        .Stderr("dpkg-query: no packages found matching hello\n");

    // The order of these calls matters, as each result depends on the state left before it: the
    // query fails until an install creates "hello".
    EXPECT_EQ(call("dpkg-query", {"-W", "-f=${Version}", "hello"}).ExitCode, 1);
    EXPECT_EQ(call("apt-get", {"install", "-y", "hello"}).ExitCode, 100);  // sequence broken up
    auto installed = call("apt-get", {"-y", "install", "hello"});
    EXPECT_EQ(installed.ExitCode, 0);
    EXPECT_EQ(installed.Stdout, "Setting up hello\n");
    EXPECT_TRUE(fake.HasState("hello"));
    EXPECT_EQ(call("dpkg-query", {"-W", "-f=${Version}", "hello"}).Stdout, "2.10-3");
    EXPECT_EQ(call("dpkg-query", {"-W", "hello"}).ExitCode, 0);  // exact args differ; no rule left, so 0
    EXPECT_EQ(call("apt-get", {"remove", "-y", "hello"}).ExitCode, 0);
    EXPECT_FALSE(fake.HasState("hello"));

    EXPECT_THAT(fake.Calls("apt-get"),
                ElementsAre(Args{"install", "-y", "hello"}, Args{"-y", "install", "hello"},
                            Args{"remove", "-y", "hello"}));
    // Calls are recorded whatever their exit code: three per program here, the failing ones
    // included, which makes the six below.
    EXPECT_EQ(fake.Calls("dpkg-query").size(), 3u);
    EXPECT_EQ(fake.AllCalls().size(), 6u);
    fake.ClearCalls();
    EXPECT_TRUE(fake.AllCalls().empty());
}

TEST(FakeEnvTest, AwkwardTextSurvivesBothWays) {
    FakeEnv fake;
    // Holds an embedded NUL, bytes that are not valid UTF-8, and a literal backslash followed by
    // "x41", which must come back as those four characters and not as "A".
    const char raw[] = "tab\there\\back\\x41 line\r\nnul\0byte \xff\xfe end";
    // The explicit length keeps what follows the embedded NUL; minus one drops only the literal's
    // own terminator.
    std::string text(raw, sizeof raw - 1);
    fake.Tool("winget").WhenHas("a\tb\nc").Stdout(text).Stderr(text);
    auto r = call("winget", {"a\tb\nc", "", " spaced ", "\\x00"});
    EXPECT_EQ(r.Stdout, text);
    EXPECT_EQ(r.Stderr, text);
    EXPECT_THAT(fake.Calls("winget"), ElementsAre(Args{"a\tb\nc", "", " spaced ", "\\x00"}));
    EXPECT_THAT(fake.Calls("winget")[0], ElementsAre("a\tb\nc", "", " spaced ", "\\x00"));
}

TEST(FakeEnvTest, NoArgumentsAndEmptyArgumentDiffer) {
    FakeEnv fake;
    fake.Tool("snap").WhenArgs({}).Stdout("none");
    // Were an empty argument lost on the way, the rule above would match first and the second call
    // would print "none".
    fake.Tool("snap").WhenArgs({""}).Stdout("one empty");
    EXPECT_EQ(call("snap", {}).Stdout, "none");
    EXPECT_EQ(call("snap", {""}).Stdout, "one empty");
    EXPECT_THAT(fake.Calls("snap"), ElementsAre(Args{}, Args{""}));
}

TEST(FakeEnvTest, SleepCountsAgainstTheTimeout) {
    FakeEnv fake;
    // Output comes before the sleep and the state change after it, so a kill at 2s leaves the text
    // but no "late".
    fake.Tool("choco").Stdout("working\n").Sleep(30s).Creates("late");
    run::Cmd cmd;
    cmd.Name = "choco";
    // Long enough for a slow start (under Wine) to print before the kill.
    cmd.Timeout = 2s;
    auto r = run::Exec(base::Context::Background(), cmd);
    EXPECT_TRUE(r.TimedOut);
    EXPECT_EQ(r.Stdout, "working\n");
    EXPECT_FALSE(fake.HasState("late"));  // killed before its effects
}

TEST(FakeEnvTest, RestoresTheEnvironment) {
    // Copied into a string because the pointer from getenv may not survive later changes to the
    // environment.
    std::string path = std::getenv("PATH");
    {
        FakeEnv fake(PathMode::Only);
        EXPECT_EQ(std::string(std::getenv("PATH")), fake.Bin().string());
        EXPECT_EQ(std::string(std::getenv("FAKE_TOOL_DIR")), fake.Dir().string());
        // Nested on purpose: inner goes first at the end of the block and puts back the values of
        // fake, which then restores the original ones.
        FakeEnv inner;
#ifdef _WIN32
        const char* sep = ";";
#else
        const char* sep = ":";
#endif
        EXPECT_EQ(std::string(std::getenv("PATH")), inner.Bin().string() + sep + fake.Bin().string());
    }
    EXPECT_EQ(std::getenv("PATH"), path);
    // Holds only if FAKE_TOOL_DIR was unset when the test began.
    EXPECT_EQ(std::getenv("FAKE_TOOL_DIR"), nullptr);
}

}  // namespace
}  // namespace trovane::fakes
