/*
 * Checks how contexts derived from one another end, by cancel, by timeout or through a parent, and
 * what they report afterwards. An ending travels down to descendants and not up, and the first
 * reason a context ends with stays. Waits meant to end early get a far longer limit, so a missed
 * wake-up shows as a failure or a hang.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/duration.h"

namespace trovane::base {
namespace {

using namespace std::chrono_literals;

// Long enough that a wait only ends early because of the context.
constexpr auto kForever = 60s;

TEST(Context, BackgroundNeverEnds) {
    auto bg = Context::Background();
    EXPECT_FALSE(bg.Done());
    EXPECT_EQ(bg.Err(), "");
    EXPECT_FALSE(bg.Deadline().has_value());
    EXPECT_FALSE(bg.WaitFor(1ms));
}

TEST(Context, CancelReachesEveryDescendantButNoAncestor) {
    auto root = Context::Background();
    auto parent = Context::WithCancel(root);
    auto child = Context::WithCancel(parent);
    // The 1h timeout gives grandchild a deadline of its own, so the checks below prove it reports
    // the cancel from above instead.
    auto grandchild = Context::WithTimeout(child, 1h);
    auto sibling = Context::WithCancel(parent);

    child.Cancel();
    EXPECT_TRUE(child.Done());
    EXPECT_TRUE(grandchild.Done());
    EXPECT_EQ(grandchild.Err(), "context canceled");
    EXPECT_FALSE(grandchild.DeadlineExceeded());
    EXPECT_FALSE(parent.Done());
    EXPECT_FALSE(sibling.Done());
    EXPECT_EQ(parent.Err(), "");

    parent.Cancel();
    EXPECT_TRUE(sibling.Done());
    EXPECT_EQ(sibling.Err(), "context canceled");
    EXPECT_FALSE(root.Done());

    // A copy shares the same context.
    auto other = Context::WithCancel(root);
    auto copy = other;
    copy.Cancel();
    EXPECT_TRUE(other.Done());
}

TEST(Context, DeadlineExceededThenCancelKeepsTheFirstReason) {
    auto ctx = Context::WithTimeout(Context::Background(), 1ms);
    ASSERT_TRUE(ctx.WaitFor(kForever));
    EXPECT_EQ(ctx.Err(), "context deadline exceeded");
    EXPECT_TRUE(ctx.DeadlineExceeded());
    ctx.Cancel();
    EXPECT_EQ(ctx.Err(), "context deadline exceeded");

    // A negative timeout puts the deadline in the past: the context must be done at once, with no
    // wait first.
    auto expired = Context::WithTimeout(Context::Background(), -1s);
    EXPECT_TRUE(expired.Done());
    EXPECT_TRUE(expired.DeadlineExceeded());

    // A child ends with its parent's deadline and reports it as such.
    auto parent = Context::WithTimeout(Context::Background(), 1ms);
    auto child = Context::WithCancel(parent);
    ASSERT_TRUE(child.WaitFor(kForever));
    EXPECT_EQ(child.Err(), "context deadline exceeded");
    child.Cancel();
    EXPECT_EQ(child.Err(), "context deadline exceeded");
}

TEST(Context, CancelBeforeDeadlineStaysCanceled) {
    // 500ms leaves time to cancel child first; with a very short timeout the deadline could win
    // and child would report that.
    auto parent = Context::WithTimeout(Context::Background(), 500ms);
    auto child = Context::WithCancel(parent);
    child.Cancel();
    EXPECT_EQ(child.Err(), "context canceled");
    ASSERT_TRUE(parent.WaitFor(kForever));
    EXPECT_EQ(parent.Err(), "context deadline exceeded");
    EXPECT_EQ(child.Err(), "context canceled");
    EXPECT_FALSE(child.DeadlineExceeded());
}

TEST(Context, DeadlineIsTheEarliestOfTheAncestry) {
    auto parent = Context::WithTimeout(Context::Background(), 1h);
    auto child = Context::WithTimeout(parent, 2h);
    auto sooner = Context::WithTimeout(parent, 1min);
    ASSERT_TRUE(parent.Deadline().has_value());
    // child asks for 2h but parent ends after 1h, so child takes over parent's exact time point.
    EXPECT_EQ(child.Deadline(), parent.Deadline());
    EXPECT_LT(*sooner.Deadline(), *parent.Deadline());
    EXPECT_EQ(Context::WithCancel(child).Deadline(), parent.Deadline());
}

TEST(Context, WaitReturnsWhenAnotherThreadCancels) {
    struct Case {
        const char* name;
        Duration timeout;  // of the context being waited on
    };
    // Zero selects WithCancel. Adding Duration::max() to the current time would overflow, and a
    // deadline wrapped into the past would fail the Done check below.
    for (const Case& c : {Case{"plain", Duration{0}}, Case{"huge timeout", Duration::max()}}) {
        auto parent = Context::WithCancel(Context::Background());
        auto ctx =
            c.timeout == Duration{0} ? Context::WithCancel(parent) : Context::WithTimeout(parent, c.timeout);
        EXPECT_FALSE(ctx.Done()) << c.name;
        // The lambda's copy of parent shares its state, so the cancel reaches ctx from above.
        std::thread canceller([parent] {
            std::this_thread::sleep_for(20ms);
            parent.Cancel();
        });
        // Only the cancel can end these waits: the wait and the timeout are far longer.
        EXPECT_TRUE(ctx.WaitFor(Duration::max())) << c.name;
        EXPECT_EQ(ctx.Err(), "context canceled") << c.name;
        // Checks made while the thread runs use EXPECT: an ASSERT would return early and destroy a
        // joinable std::thread, which terminates the program.
        canceller.join();
    }

    auto ctx = Context::WithCancel(Context::Background());
    std::thread canceller([ctx] {
        std::this_thread::sleep_for(20ms);
        ctx.Cancel();
    });
    ctx.Wait();
    EXPECT_TRUE(ctx.Done());
    canceller.join();
}

}  // namespace
}  // namespace trovane::base
