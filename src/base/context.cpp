#include "base/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace trovane::base {
namespace {

using Clock = Context::Clock;

// One lock and one condition for all contexts: cancellation is rare and
// waiters re-check their whole ancestry, so a shared wake-up keeps parents
// free of child lists.
std::mutex& contextMutex() {
    static std::mutex mu;
    return mu;
}
std::condition_variable& contextChanged() {
    static std::condition_variable cv;
    return cv;
}

}  // namespace

struct Context::State {
    std::shared_ptr<State> parent;
    std::optional<Clock::time_point> deadline;
    std::optional<Clock::time_point> cancelledAt;  // first Cancel only
};

namespace {

enum class End { none, cancelled, deadline };

// endOf walks the ancestry; the caller holds contextMutex(). The reason is
// the earliest event that has happened, so it never changes once the context
// has ended: a cancel after the deadline passed still reads as the deadline.
End endOf(const Context::State* s, Clock::time_point now) {
    End end = End::none;
    Clock::time_point when{};
    auto consider = [&](End what, Clock::time_point at) {
        if (at > now) return;
        if (end == End::none || at < when || (at == when && what == End::deadline)) {
            end = what;
            when = at;
        }
    };
    for (; s != nullptr; s = s->parent.get()) {
        if (s->cancelledAt) consider(End::cancelled, *s->cancelledAt);
        if (s->deadline) consider(End::deadline, *s->deadline);
    }
    return end;
}

// after is now + d, saturated so that huge time-outs mean "never".
Clock::time_point after(Clock::time_point now, std::chrono::nanoseconds d) {
    auto delta = std::chrono::duration_cast<Clock::duration>(d);
    if (delta > Clock::duration::zero() && now > Clock::time_point::max() - delta)
        return Clock::time_point::max();
    if (delta < Clock::duration::zero() && now < Clock::time_point::min() - delta)
        return Clock::time_point::min();
    return now + delta;
}

std::optional<Clock::time_point> earliestDeadline(const Context::State* s) {
    std::optional<Clock::time_point> best;
    for (; s != nullptr; s = s->parent.get()) {
        if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
    }
    return best;
}

}  // namespace

Context Context::Background() {
    return Context(std::make_shared<State>());
}

Context Context::WithCancel(const Context& parent) {
    auto s = std::make_shared<State>();
    s->parent = parent.state_;
    return Context(s);
}

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
    auto s = std::make_shared<State>();
    s->parent = parent.state_;
    s->deadline = deadline;
    return Context(s);
}

Context Context::WithTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
    return WithDeadline(parent, after(Clock::now(), timeout));
}

void Context::Cancel() const {
    {
        std::lock_guard lock(contextMutex());
        if (!state_->cancelledAt) state_->cancelledAt = Clock::now();
    }
    contextChanged().notify_all();
}

bool Context::Done() const {
    std::lock_guard lock(contextMutex());
    return endOf(state_.get(), Clock::now()) != End::none;
}

bool Context::DeadlineExceeded() const {
    std::lock_guard lock(contextMutex());
    return endOf(state_.get(), Clock::now()) == End::deadline;
}

std::string Context::Err() const {
    std::lock_guard lock(contextMutex());
    switch (endOf(state_.get(), Clock::now())) {
        case End::cancelled:
            return "context canceled";
        case End::deadline:
            return "context deadline exceeded";
        case End::none:
            break;
    }
    return "";
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
    std::lock_guard lock(contextMutex());
    return earliestDeadline(state_.get());
}

bool Context::WaitFor(std::chrono::nanoseconds duration) const {
    auto until = after(Clock::now(), duration);
    std::unique_lock lock(contextMutex());
    for (;;) {
        auto now = Clock::now();
        if (endOf(state_.get(), now) != End::none) return true;
        if (now >= until) return false;
        // Sleep in bounded steps: far-off time points are not safe to hand
        // to every platform's timed wait.
        auto wake = std::min(until, after(now, std::chrono::hours(1)));
        if (auto d = earliestDeadline(state_.get()); d && *d < wake) wake = *d;
        contextChanged().wait_until(lock, wake);
    }
}

void Context::Wait() const {
    while (!WaitFor(std::chrono::hours(24))) {
    }
}

}  // namespace trovane::base
