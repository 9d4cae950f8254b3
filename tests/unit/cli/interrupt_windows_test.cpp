// Console interrupts on Windows, delivered for real: the case starts a copy
// of this test program, which makes a console of its own, and the copy, when told
// through a file, sends Ctrl+C to every process on that console (itself and
// what it runs), which the system hands to the console handlers. The test
// program's own console, and whatever shares it, never sees the event.
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

#include "cli/interrupt.h"
#include "fakes/fake_env.h"
#include "run/run.h"
#include "support/scratch.h"
#include "support/windows_processes.h"

namespace trovane::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set in the copy: the folder where it marks that the first interrupt was heard.
constexpr wchar_t kChildVariable[] = L"TROVANE_INTERRUPT_TEST_DIR";

template <typename Done>
bool waitUntil(Done done) {
    for (int i = 0; i < 1200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// copyBody is what the copy does: a command that does not heed the
// cancellation, running a program that ignores console events and has
// started a helper that ignores them too. Only the second interrupt may end
// it. Each interrupt is sent once the file "send-N" appears; a failure to send
// is written to "cannot-send".
[[noreturn]] void copyBody(const fs::path& dir) {
    // Started without a console (Wine may still hand it a half-made one):
    // the console made here is the copy's alone, and Ctrl+C is processed
    // even when whatever started the test ignores it.
    ::FreeConsole();
    ::AllocConsole();
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    InterruptGuard guard;
    std::thread([&guard, dir] {
        guard.Context().WaitFor(std::chrono::minutes(2));
        std::ofstream(dir / "heard") << "1";
    }).detach();
    std::thread([dir] {
        for (const char* name : {"send-1", "send-2"}) {
            waitUntil([&] { return fs::exists(dir / name); });
            if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
                const DWORD err = ::GetLastError();
                std::ofstream(dir / "cannot-send") << err;
                return;
            }
        }
    }).detach();
    run::Cmd cmd;
    cmd.Name = "trovane-stubborn-setup";
    cmd.Args = {"trovane-stubborn-helper"};
    run::Exec(base::Context::Background(), cmd);
    for (;;)
        ::Sleep(INFINITE);
}

TEST(InterruptGuardWindows, SecondInterruptEndsTheProcessAndTheRunningTree) {
    wchar_t given[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(kChildVariable, given, MAX_PATH) > 0) copyBody(fs::path(given));

    fakes::FakeEnv fake;
    fake.Tool("trovane-stubborn-setup").IgnoresInterrupts().ExecRest();
    fake.Tool("trovane-stubborn-helper").IgnoresInterrupts().Sleep(60s);
    testsupport::ScratchDir dir("interrupt");
    ASSERT_TRUE(::SetEnvironmentVariableW(kChildVariable, dir.path().wstring().c_str()));

    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring line =
        L"\"" + std::wstring(self) +
        L"\" --gtest_filter=InterruptGuardWindows.SecondInterruptEndsTheProcessAndTheRunningTree";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL started = ::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE,
                                          CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi);
    ::SetEnvironmentVariableW(kChildVariable, nullptr);
    ASSERT_TRUE(started) << ::GetLastError();
    ::CloseHandle(pi.hThread);
    auto endCopy = [&] {
        ::TerminateProcess(pi.hProcess, 1);
        ::CloseHandle(pi.hProcess);
        testsupport::EndProcesses("trovane-stubborn-setup.exe");
        testsupport::EndProcesses("trovane-stubborn-helper.exe");
    };

    if (!waitUntil([&] { return !fake.Calls("trovane-stubborn-helper").empty(); })) {
        endCopy();
        FAIL() << "the helper never started";
    }
    std::ofstream(dir.path() / "send-1") << "1";
    const auto cannotSend = dir.path() / "cannot-send";
    if (!waitUntil([&] { return fs::exists(dir.path() / "heard") || fs::exists(cannotSend); })) {
        endCopy();
        FAIL() << "the first interrupt did not cancel the command";
    }
    if (fs::exists(cannotSend)) {
        endCopy();
        std::ifstream in(cannotSend);
        std::string err;
        in >> err;
        GTEST_SKIP() << "console events cannot be sent here (error " << err << ")";
    }
    // The first interrupt ended nothing: the program and its helper ignore it.
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(testsupport::CountProcesses("trovane-stubborn-helper.exe"), 1);

    std::ofstream(dir.path() / "send-2") << "1";
    const bool ended = ::WaitForSingleObject(pi.hProcess, 60'000) == WAIT_OBJECT_0;
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_TRUE(ended) << "the second interrupt did not end the process";
    EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_TRUE(waitUntil([] { return testsupport::CountProcesses("trovane-stubborn-helper.exe") == 0; }))
        << "the helper outlived the interrupt";
    EXPECT_TRUE(waitUntil([] { return testsupport::CountProcesses("trovane-stubborn-setup.exe") == 0; }));
    endCopy();
}

}  // namespace
}  // namespace trovane::cli
