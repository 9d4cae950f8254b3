#include <windows.h>

#include <mutex>
#include <optional>

#include "cli/interrupt.h"

namespace trovane::cli {

namespace {

std::mutex activeMutex;
std::optional<base::Context> active;

// Runs on a thread the system starts for each console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    std::lock_guard lock(activeMutex);
    if (!active) return FALSE;
    active->Cancel();
    return TRUE;
}

}  // namespace

struct InterruptGuard::State {};

InterruptGuard::InterruptGuard()
    : ctx_(base::Context::WithCancel(base::Context::Background())), state_(std::make_unique<State>()) {
    {
        std::lock_guard lock(activeMutex);
        active = ctx_;
    }
    if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
        std::lock_guard lock(activeMutex);
        active.reset();
        state_.reset();
    }
}

InterruptGuard::~InterruptGuard() {
    if (!state_) return;
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    std::lock_guard lock(activeMutex);
    active.reset();
}

}  // namespace trovane::cli
