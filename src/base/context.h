// Cancellation context: can be cancelled, can carry a deadline, and children
// derive from a parent (a parent's end ends every child). Blocking work waits
// on it and stops promptly when it ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace trovane::base {

class Context {
public:
    using Clock = std::chrono::steady_clock;

    // Background returns a context that never ends on its own.
    static Context Background();
    // WithCancel derives a child that ends with the parent or on Cancel().
    static Context WithCancel(const Context& parent);
    // WithTimeout derives a child that also ends when the timeout elapses.
    static Context WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);
    static Context WithDeadline(const Context& parent, Clock::time_point deadline);

    // Cancel ends this context and every context derived from it.
    void Cancel() const;

    // Done reports whether the context has ended (cancelled or past its deadline).
    bool Done() const;
    // Err is empty while the context lives, then "context canceled" or
    // "context deadline exceeded".
    std::string Err() const;
    // DeadlineExceeded reports whether the context ended because a deadline passed.
    bool DeadlineExceeded() const;
    // Deadline is the earliest deadline of this context and its ancestors.
    std::optional<Clock::time_point> Deadline() const;

    // WaitFor blocks until the context ends or the duration passes; returns Done().
    bool WaitFor(std::chrono::nanoseconds duration) const;
    // Wait blocks until the context ends.
    void Wait() const;

    struct State;

private:
    explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace trovane::base
