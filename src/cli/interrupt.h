// Console interrupts (Ctrl+C, a polite termination request, and on POSIX
// systems the hang-up of a closed terminal) cancel the running command's
// context instead of killing the process, so a run can stop between steps,
// end the programs it started and still report what it did.
#pragma once

#include <memory>

#include "base/context.h"

namespace trovane::cli {

// InterruptGuard captures interrupts for its lifetime. Arm it on the thread
// that runs the command, before any other thread starts: threads started
// later inherit the capture. Releasing it restores the previous handling.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // Context is cancelled by the first interrupt.
    const base::Context& Context() const { return ctx_; }

private:
    struct State;
    base::Context ctx_;
    std::unique_ptr<State> state_;
};

}  // namespace trovane::cli
