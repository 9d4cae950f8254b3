// Start on Windows against the fake tool: the handle's wait and kill, and the
// process list to see a killed tree gone.
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fakes/fake_env.h"
#include "run/run.h"
#include "support/windows_processes.h"

namespace trovane::run {
namespace {

using namespace std::chrono_literals;

// Runs fake tools as real Windows processes and checks the handle that Start returns, including a
// kill that must reach a program started by the started one. As elsewhere, a test waits for the
// recorded call before it acts, then either releases the tool through the "go" state or kills it.
// The end of a killed tree is read from the system's process list, because Wait reports on the
// started program alone.
Cmd named(const std::string& name) {
    Cmd c;
    c.Name = name;
    return c;
}

// Allows about 60 seconds, 1200 tries 50 ms apart, and returns at once when the condition already
// holds.
template <typename Done>
bool eventually(Done done) {
    for (int i = 0; i < 1200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(StartWindowsTest, ProgramIsWaitedForWithItsExitCode) {
    fakes::FakeEnv fake;
    fake.Tool("trovane-start-opener").WaitsFor("go").Exit(3);
    auto started = Start(named("trovane-start-opener"));
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_GT(started->Pid(), 0);
    ASSERT_TRUE(eventually([&] { return fake.Calls("trovane-start-opener").size() == 1; }));
    fake.SetState("go", true);
    auto r = started->Wait();
    EXPECT_EQ(r.ExitCode, 3) << r.Error();
    EXPECT_FALSE(r.Err.has_value());
    // The program has ended and its result is known, so this kill must not change the exit code
    // that the next Wait gives.
    started->Kill();
    EXPECT_EQ(started->Wait().ExitCode, 3);
}

TEST(StartWindowsTest, KillEndsTheProgramAndWhatItStartedWhileAnotherThreadWaits) {
    fakes::FakeEnv fake;
    fake.Tool("trovane-start-browser").ExecRest();
    // The state is created only after the sleep, so finding it later would mean that the second
    // program outlived the kill.
    fake.Tool("trovane-start-tab").Sleep(60s).Creates("tab-finished");
    Cmd cmd = named("trovane-start-browser");
    cmd.Args = {"trovane-start-tab"};
    auto started = Start(cmd);
    ASSERT_TRUE(started) << started.error().message;
    ProcessResult r;
    std::thread waiter([&] { r = started->Wait(); });
    // Waits for the second program, not the first: killing earlier could leave nothing below the
    // started one to test.
    ASSERT_TRUE(eventually([&] { return fake.Calls("trovane-start-tab").size() == 1; }));
    started->Kill();
    waiter.join();
    EXPECT_EQ(r.ExitCode, -1);
    // There are no signals here, so the text is plain "killed".
    EXPECT_EQ(r.Error(), "killed");
    // Polled, as the processes may take a moment to leave the list after the kill.
    EXPECT_TRUE(eventually([] { return testsupport::CountProcesses("trovane-start-tab.exe") == 0; }));
    EXPECT_TRUE(eventually([] { return testsupport::CountProcesses("trovane-start-browser.exe") == 0; }));
    EXPECT_FALSE(fake.HasState("tab-finished"));
}

TEST(StartWindowsTest, RequestsThatStartNothing) {
    fakes::FakeEnv fake(fakes::PathMode::Only);
    fake.Install("trovane-start-opener");
    auto r = Start(named("trovane-start-missing"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "exec: \"trovane-start-missing\": executable file not found in %PATH%");
    Cmd dry = named("trovane-start-opener");
    dry.DryRun = true;
    r = Start(dry);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "dry run");
    // The tool is installed and could have run, so an empty record shows that the dry run stopped
    // before starting it.
    EXPECT_TRUE(fake.Calls("trovane-start-opener").empty());
}

}  // namespace
}  // namespace trovane::run
