// Start against real child processes: what the started program inherits,
// and its handle's wait and kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/fake_env.h"
#include "logx/logx.h"
#include "run/run.h"

namespace trovane::run {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts fake tools as real child processes and looks at them from outside, through /proc and the
// fake environment's record of calls. A test first waits until the tool's call is recorded, so
// that the tool itself is known to run, and then inspects it, kills it or releases it. Tools held
// by WaitsFor("go") stay alive until the test sets that state, which keeps the checks in between
// free of races. The tests then compare what the handle's Wait reports, or what is left in the
// process table.
Cmd named(const std::string& name) {
    Cmd c;
    c.Name = name;
    return c;
}

// statusField is the value of one line of /proc/<pid>/status, or empty.
std::string statusField(std::int64_t pid, const std::string& field) {
    // For a process that is gone the file does not open, the loop reads nothing and the result is
    // empty.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // A match counts only at the start of the line. The value follows the colon and the tab:
        // for "SigIgn", 6 letters long, it starts at index 8.
        if (line.rfind(field + ":\t", 0) == 0) return line.substr(field.size() + 2);
    }
    return "";
}

// Gives up after 600 tries 50 ms apart, about 30 seconds. The condition is tested before the first
// sleep, so one that already holds costs no delay.
template <typename Done>
bool eventually(Done done) {
    for (int i = 0; i < 600; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(StartTest, ProgramStartsWithDefaultSignalsAndIsWaitedFor) {
    // The web server ignores SIGPIPE for its sockets; what it starts must
    // not inherit that, nor our blocked signals.
    fakes::FakeEnv fake;
    fake.Tool("opener").WaitsFor("go").Exit(3);
    // Ignored signals and the blocked mask survive fork and exec, so both are set before Start to
    // give the child something to inherit.
    auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    auto started = Start(named("opener"));
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::signal(SIGPIPE, oldPipe);
    // The test's own mask and SIGPIPE handling are back before this assertion, which can leave the
    // function early and would otherwise affect later tests.
    ASSERT_TRUE(started) << started.error().message;

    const auto pid = started->Pid();
    // Until the call is recorded, /proc could still show the child before it has become the tool.
    ASSERT_TRUE(eventually([&] { return fake.Calls("opener").size() == 1; }));
    // The kernel prints these masks in hexadecimal.
    const unsigned long long ignored = std::stoull(statusField(pid, "SigIgn"), nullptr, 16);
    const unsigned long long blocked = std::stoull(statusField(pid, "SigBlk"), nullptr, 16);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT}) {
        // Signal n is bit n - 1: SIGPIPE, 13, is tested with 0x1000.
        EXPECT_EQ(ignored & (1ULL << (sig - 1)), 0ULL) << "signal " << sig << " is ignored";
        EXPECT_EQ(blocked & (1ULL << (sig - 1)), 0ULL) << "signal " << sig << " is blocked";
    }
    // Its own process group, as the runner's programs have.
    EXPECT_EQ(::getpgid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));

    fake.SetState("go", true);
    auto r = started->Wait();
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_FALSE(r.Err.has_value());
    EXPECT_EQ(r.Describe(), "opener");
    EXPECT_EQ(r.Stdout, "");
    // Later calls give the same answer; a kill after the end reaches nothing.
    started->Kill();
    EXPECT_EQ(started->Wait().ExitCode, 3);
}

TEST(StartTest, KillEndsTheProgramAndItsGroupWhileAnotherThreadWaits) {
    fakes::FakeEnv fake;
    // The sleep is far longer than the kill should take, so a short Duration below shows that the
    // program was cut off.
    fake.Tool("browser").Stdout("chatter\n").Sleep(60s);
    auto started = Start(named("browser"));
    ASSERT_TRUE(started) << started.error().message;
    ProcessResult r;
    std::thread waiter([&] { r = started->Wait(); });
    ASSERT_TRUE(eventually([&] { return fake.Calls("browser").size() == 1; }));
    started->Kill();
    // The waiting thread writes r, so it may be read only after the join.
    waiter.join();
    // A program ended by a signal has no exit status of its own; -1 stands in and Err names the
    // signal.
    EXPECT_EQ(r.ExitCode, -1);
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_EQ(r.Error(), "signal: killed");
    EXPECT_LT(r.Duration, 50s);
    EXPECT_TRUE(fake.LiveProcesses().empty());
}

TEST(StartTest, ADroppedHandleLeavesTheProgramRunningAndReapsItAtItsEnd) {
    fakes::FakeEnv fake;
    fake.Tool("browser").WaitsFor("go");
    // Kept outside the inner block, because the handle is destroyed at the end of it while the
    // number is still needed.
    std::int64_t pid = 0;
    {
        auto started = Start(named("browser"));
        ASSERT_TRUE(started) << started.error().message;
        pid = started->Pid();
    }
    ASSERT_TRUE(eventually([&] { return fake.Calls("browser").size() == 1; }));
    // The handle is already gone here, so one live process shows that dropping it does not kill.
    EXPECT_EQ(fake.LiveProcesses().size(), 1u);
    fake.SetState("go", true);
    // Gone from the process table altogether: reaped, not left a zombie.
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
}

TEST(StartTest, RequestsThatStartNothing) {
    fakes::FakeEnv fake(fakes::PathMode::Only);
    fake.Install("browser");
    std::ostringstream console;
    logx::Logger log(console, logx::Level::debug);

    Cmd missing = named("no-such-browser");
    missing.Log = &log;
    auto r = Start(missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "exec: \"no-such-browser\": executable file not found in $PATH");

    Cmd dry = named("browser");
    dry.Args = {"http://127.0.0.1:1/"};
    dry.DryRun = true;
    dry.Log = &log;
    // A dry run comes back as an error, since there is no handle to give, but the command line is
    // still logged.
    r = Start(dry);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "dry run");
    EXPECT_TRUE(fake.Calls("browser").empty());
    EXPECT_NE(console.str().find("exec: browser http://127.0.0.1:1/"), std::string::npos) << console.str();

    Cmd nul = named("browser");
    // The explicit length keeps the nul byte and the "b"; built from the bare literal, the string
    // would end after "a".
    nul.Args = {std::string("a\0b", 3)};
    r = Start(nul);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("nul byte"), std::string::npos);
    EXPECT_TRUE(fake.Calls("browser").empty());
}

TEST(StartTest, EndAllRunningLeavesStartedProgramsAlone) {
    fakes::FakeEnv fake;
    fake.Tool("browser").WaitsFor("go");
    auto started = Start(named("browser"));
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(eventually([&] { return fake.Calls("browser").size() == 1; }));
    // Called while the tool is still held, so a kill would have something to hit. Exit code 0
    // after the release shows that it ended by itself.
    EndAllRunning();
    fake.SetState("go", true);
    auto r = started->Wait();
    EXPECT_EQ(r.ExitCode, 0) << r.Error();
}

}  // namespace
}  // namespace trovane::run
